#pragma once
// The audio-language and subtitle choice shown before a film plays.
#include <QStringList>

#include "ui/CMsgBaseDlg.h"

class CMButton;
class CMComboBox;
class CMStatic;

class CMsgLangDlg : public CMsgBaseDlg {
    Q_OBJECT
public:
    enum { IdOk = 116, IdAudio = 201, IdSubtitles = 202 };

    CMsgLangDlg(QWidget* parent, const QString& caption, const QStringList& audioLanguages,
                const QStringList& subtitleLanguages);

    // After the dialog: the chosen audio index (position in the audio list) and the
    // subtitle index (0 none, k >= 1 the k-th subtitle language, -1 when there were none).
    int AudioIndex() const { return m_audioIndex; }
    int SubtitleIndex() const { return m_subtitleIndex; }

    // Refills the subtitle box for the selected audio language.
    void RefreshSubtitles();
    // The name shown for a language tag: the language's own name, or the tag itself.
    static QString LanguageName(const QString& tag);

    CMComboBox* AudioBox() const { return m_audio; }
    CMComboBox* SubtitleBox() const { return m_subtitles; }
    CMButton* OkButton() const { return m_ok; }

protected:
    void keyPressEvent(QKeyEvent*) override;

private:
    void OnOk();

    QString m_caption;
    QStringList m_audioLanguages, m_subtitleLanguages;
    int m_audioIndex = 0;
    int m_subtitleIndex = 0;
    CMStatic* m_header;
    CMStatic* m_audioLabel;
    CMStatic* m_subtitleLabel;
    CMButton* m_ok;
    CMComboBox* m_audio;
    CMComboBox* m_subtitles;
};
