#pragma once
// A private user environment for one test: HOME, XDG folders and TMPDIR inside a
// temporary folder, so the program's files (log, settings, list) land there.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TestEnv : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Paths inside the private environment.
    QString Path(const QString& relative) const {
        return m_dir.path() + QLatin1Char('/') + relative;
    }
    QString Home() const { return Path(QStringLiteral("home")); }
    // The program's log as written so far ("" when none).
    QByteArray LogContents() const;
    // Log lines without their time stamps.
    QStringList LogMessages() const;
    bool LogHas(const QString& message) const { return LogMessages().contains(message); }

    // Points the program at a partner.ini of these contents (allowed servers etc.).
    void UsePartnerIni(const QByteArray& contents);
    // Leaves the private folder in place after the test (to look into a failure).
    void KeepFolder() { m_dir.setAutoRemove(false); }
    QString Folder() const { return m_dir.path(); }

    static void WriteFile(const QString& path, const QByteArray& bytes);
    static QByteArray ReadFile(const QString& path);

private:
    QTemporaryDir m_dir;
};
