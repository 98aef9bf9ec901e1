#pragma once
// The skinned vertical scroll bar bound to a list: arrows (6-frame strip), thumb, track.
#include <QImage>
#include <QTimer>
#include <QWidget>

// What the scroll bar needs of the list it is bound to (positions in rows).
class CMScrollTarget {
public:
    virtual ~CMScrollTarget() = default;
    virtual int ScrollPos() const = 0;    // first visible row
    virtual int ScrollLimit() const = 0;  // largest first visible row
    virtual int RowHeight() const = 0;
    virtual void ScrollLines(int lines) = 0;  // negative: up
    virtual void ScrollPages(int pages) = 0;  // negative: up
};

class CMVScrollbar : public QWidget {
    Q_OBJECT
public:
    // Arrow frames of the 6-frame strip.
    enum ArrowFrame {
        UpNormal = 0,
        UpHot = 1,
        UpPressed = 2,
        DownNormal = 3,
        DownHot = 4,
        DownPressed = 5
    };
    enum Part { None, UpArrow, DownArrow, Thumb, Track };

    explicit CMVScrollbar(QWidget* parent = nullptr);

    void Skin(CMScrollTarget* list, const QString& arrowsPath, const QString& thumbPath,
              const QString& trackPath);

    int ThumbTop() const { return m_thumbTop; }
    static constexpr int kThumbHeight = 22;
    int ArrowHeight() const;
    Part PressedPart() const { return m_pressed; }
    // Places the thumb from the list's scroll position.
    void UpdateThumb();

    static constexpr int kDelayTimer = 2;   // 250 ms before auto-repeat
    static constexpr int kRepeatTimer = 1;  // 50 ms auto-repeat
    bool RepeatRunning() const { return m_repeat.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Part PartAt(const QPoint& pos) const;
    void RepeatTick();

    CMScrollTarget* m_list = nullptr;
    QImage m_arrows, m_thumb, m_track;
    int m_thumbTop = 16;
    Part m_pressed = None;
    Part m_hot = None;
    bool m_dragged = false;
    int m_dragStartPos = 0;    // list position when the drag began
    int m_dragStartThumb = 0;  // thumb top when the drag began
    int m_dragStartY = 0;
    QTimer m_delay;   // timer 2
    QTimer m_repeat;  // timer 1
};
