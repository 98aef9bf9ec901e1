/*
 * Lets the user pick an audio language and a subtitle language from two lists of tags, and reports
 * the choice as indices. Tags are shown by their language's own name. The subtitle box is refilled
 * whenever the audio choice changes. It gains a leading none entry when the audio is in the system
 * locale's language. OK or Enter stores the indices, shifting the subtitle index so that 0 means
 * none, and ends the dialog with 1.
 */
#include "ui/CMsgLangDlg.h"

#include <QKeyEvent>
#include <QLocale>

#include "ui/CMButton.h"
#include "ui/CMComboBox.h"
#include "ui/CMStatic.h"
#include "ui/strings/StringTable.h"

namespace {

// Exclusive right and bottom edges: Ltrb(5, 41, 120, 57) is 115 by 16 at (5, 41).
QRect Ltrb(int l, int t, int r, int b) {
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

// A closed drop-down list is one line high; the rectangle's height is its open list.
constexpr int kComboHeight = 20;

CMStatic* MakeText(QWidget* parent, const QRect& r, unsigned format, int lineSpacing, int height,
                   const QString& text) {
    auto* s = new CMStatic(parent);
    s->setGeometry(r);
    s->SetType(CMStatic::Text, format, lineSpacing);
    s->SetLogFont(CMLogFont{height, 700, false, 5, QStringLiteral("MS Shell Dlg")});
    s->SetTextColour(0xFFFFFF);
    s->SetWindowText(text);
    return s;
}

// The language of a tag, or AnyLanguage when the tag names none.
QLocale::Language LanguageOf(const QString& tag) {
    if (tag.trimmed().isEmpty()) return QLocale::AnyLanguage;
    const QLocale l(tag);
    // A tag QLocale cannot read gives the C locale, which is treated like an empty tag.
    if (l.language() == QLocale::C) return QLocale::AnyLanguage;
    return l.language();
}

}  // namespace

QString CMsgLangDlg::LanguageName(const QString& tag) {
    // Empty or unknown tags are shown exactly as given.
    if (LanguageOf(tag) == QLocale::AnyLanguage) return tag;
    const QString name = QLocale(tag).nativeLanguageName();
    // Falls back to the tag when the locale has no native name, and caps the name at 255
    // characters.
    return name.isEmpty() ? tag : name.left(255);
}

CMsgLangDlg::CMsgLangDlg(QWidget* parent, const QString& caption, const QStringList& audioLanguages,
                         const QStringList& subtitleLanguages)
    : CMsgBaseDlg(parent),
      m_caption(caption),
      m_audioLanguages(audioLanguages),
      m_subtitleLanguages(subtitleLanguages) {
    m_ok = new CMButton(UiString(172), Ltrb(240, 93, 300, 113), this);
    m_ok->Skin(true, QStringLiteral("skin\\button_bbk.bmp"), 0xFFFFFF, 16448250, 15790320);
    connect(m_ok, &CMButton::clicked, this, &CMsgLangDlg::OnOk);
    m_header = MakeText(this, Ltrb(10, 13, 305, 33), 0x48810, 5, -13, caption);
    m_audioLabel = MakeText(this, Ltrb(5, 41, 120, 57), 0x48802, 0, -11, UiString(224));
    m_audio = new CMComboBox(this);
    m_audio->Skin(QStringLiteral("skin\\combobox.bmp"));
    // Set as 125 by 20 at (125, 38); only the closed height is given here.
    m_audio->setGeometry(125, 38, 125, kComboHeight);
    m_subtitleLabel = MakeText(this, Ltrb(5, 67, 120, 83), 0x48802, 0, -11, UiString(225));
    m_subtitles = new CMComboBox(this);
    m_subtitles->Skin(QStringLiteral("skin\\combobox.bmp"));
    m_subtitles->setGeometry(125, 64, 125, kComboHeight);

    for (const QString& tag : m_audioLanguages) m_audio->addItem(LanguageName(tag));
    // With fewer than two audio languages there is nothing to choose, so the box is disabled.
    m_audio->setEnabled(m_audio->count() >= 2);
    m_audio->setCurrentIndex(m_audio->count() > 0 ? 0 : -1);
    // Filled before the signal is connected, so setting the audio index above does not also
    // trigger a refill.
    RefreshSubtitles();
    connect(m_audio, &QComboBox::currentIndexChanged, this, [this] { RefreshSubtitles(); });
    m_ok->setFocus();
}

void CMsgLangDlg::RefreshSubtitles() {
    m_subtitles->clear();
    for (const QString& tag : m_subtitleLanguages) m_subtitles->addItem(LanguageName(tag));
    const int audio = m_audio->currentIndex();
    // The none entry is considered only when an audio item is selected and the subtitle list is
    // non-empty with a non-empty first name.
    if (audio >= 0 && audio < m_audioLanguages.size() && m_subtitles->count() > 0 &&
        !m_subtitles->itemText(0).isEmpty()) {
        // Heard in the user's own language: offer "no subtitles" first.
        const QLocale::Language heard = LanguageOf(m_audioLanguages[audio]);
        // The second test avoids a duplicate when the first subtitle name already equals the none
        // text.
        if (heard != QLocale::AnyLanguage && heard == QLocale().language() &&
            m_subtitles->itemText(0) != UiString(226))
            m_subtitles->insertItem(0, UiString(226));
    }
    // Each refill reselects the first entry, or no entry when the box is empty.
    m_subtitles->setCurrentIndex(m_subtitles->count() > 0 ? 0 : -1);
}

void CMsgLangDlg::OnOk() {
    m_audioIndex = m_audio->currentIndex();
    m_subtitleIndex = m_subtitles->currentIndex();
    // Without a leading none entry, list position k-1 becomes index k. Picking fr from [en, fr]
    // reports 2, and from [none, en, fr] it also reports 2. With no subtitles, the index stays -1.
    if (m_subtitles->count() > 0 && !m_subtitles->itemText(0).isEmpty() &&
        m_subtitles->itemText(0) != UiString(226))
        m_subtitleIndex += 1;
    done(1);
}

void CMsgLangDlg::keyPressEvent(QKeyEvent* e) {
    // Enter accepts whatever has focus. Other keys go to the base dialog, where Escape ends it
    // with 2.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        OnOk();
        e->accept();
        return;
    }
    CMsgBaseDlg::keyPressEvent(e);
}
