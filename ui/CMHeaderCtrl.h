#pragma once
// The list's header: columns from a 4-frame strip, sort arrows from a 2-frame strip.
#include <QImage>
#include <QList>
#include <QWidget>

#include "ui/Skin.h"

class CMHeaderCtrl : public QWidget {
    Q_OBJECT
public:
    struct Column {
        QString caption;
        int width = 0;
    };

    explicit CMHeaderCtrl(QWidget* parent = nullptr);

    void Skin(const QString& columnImagePath, const QString& arrowsImagePath);
    void SetColumns(const QList<Column>& columns);
    void SetCaption(int column, const QString& caption);
    const QList<Column>& Columns() const { return m_columns; }
    // Left edge of a column in header coordinates.
    int ColumnLeft(int column) const;
    int ColumnAt(int x) const;

    void SetSort(int column, bool ascending);
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_ascending; }
    int HotColumn() const { return m_hot; }
    int PressedColumn() const { return m_pressed; }
    // Frame of the column strip used for a column now.
    int ColumnFrame(int column) const;

signals:
    // A click chose a sort: the column (1 to 5) and the direction.
    void SortChanged(int column, bool ascending);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void DrawHalves(QPainter& p, const QRect& dst, const QImage& frame);

    QImage m_columnsImage;
    QImage m_arrows;  // keyed
    QList<Column> m_columns;
    int m_hot = -1;
    int m_pressed = -1;
    int m_sortColumn = -1;
    bool m_ascending = true;
    CMLogFont m_font{-11, 0, false, 5, QStringLiteral("MS Shell Serif")};
};
