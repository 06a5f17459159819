// Pictures of QR codes for the reader's tests, made at test time by qrencode (a real encoder, so
// the decoder is checked against codes it did not make itself) in a folder that goes with the
// object.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace qrtest {

class Pictures {
public:
    // The PNG of a code holding `text`, with qrencode's options `extra`; an empty path (and a
    // failed check) when qrencode is missing or fails.
    QString code(const QString& name, const QString& text, const QStringList& extra = {}) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("qrencode"));
        EXPECT_FALSE(program.isEmpty()) << "qrencode is not installed (Debian package qrencode)";
        if (program.isEmpty()) {
            return {};
        }
        const QString path = file(name + QStringLiteral(".png"));
        QProcess process;
        process.start(program, QStringList{QStringLiteral("-o"), path} + extra + QStringList{text});
        const bool done = process.waitForFinished(30000);
        EXPECT_TRUE(done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            << process.readAllStandardError().toStdString();
        return path;
    }

    QImage codeImage(const QString& name, const QString& text, const QStringList& extra = {}) {
        QImage image(code(name, text, extra));
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        return image;
    }

    // Saves `image` under `name` (format from the suffix) and gives its path.
    QString save(const QString& name, const QImage& image) {
        const QString path = file(name);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return path;
    }

    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

}  // namespace qrtest
