#pragma once

#include "capture/photo_target.h"
#include "capture/test_pattern_source.h"
#include "capture/webcam_capture.h"
#include "capture/webcam_form2.h"
#include "store/record_files.h"
#include "support/scripted_prompts.h"
#include "support/test_env.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace zorv::test {

// Stands in for the record editor: copies each photo into the record's picture
// folder under the next attachment name, keeps the folder's summary as the
// record's and counts the saves that adding a file causes.
class RecordTarget : public TPhotoTarget
{
public:
    explicit RecordTarget(const QString &taskFolder, qint64 numeroInventario = 17)
        : folder(pictureFolder(taskFolder, numeroInventario)), number(numeroInventario)
    {
        QDir().mkpath(folder);
    }

    void addFileAttach(QChar tipo, const QString &fileName) override
    {
        const QString name = nextAttachName(listAttachFolder(folder), tipo, fileName);
        QFile::remove(folder + name);
        QFile::copy(fileName, folder + name);
        attach = attachSummary(listAttachFolder(folder));
        ++saves;
    }
    QString recordNumberText() const override { return QString::number(number); }
    bool singleLabelled() const override { return single; }
    void setLabelNumber(qint64 n) override { label = n; }

    QStringList files() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }

    QString folder;
    qint64 number;
    bool single = true;
    qint64 label = 0;
    QString attach;
    int saves = 0;
};

// Two test-pattern cameras, settings and photos in fresh folders, and the
// windows shown without blocking so that the tests can drive them.
class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QFile::remove(config + QStringLiteral("/Halvoren/WebCam2.conf"));
        QFile::remove(config + QStringLiteral("/Halvoren/WebCam.conf"));
        temp = freshDir(QStringLiteral("capture-temp"));
        capture = std::make_unique<WebcamCapture>(
            [this] {
                auto source = std::make_unique<TestPatternSource>();
                source->setDevices(cameras);
                return source;
            },
            temp);
        capture->runModal = [](QDialog &dialog) { dialog.show(); };
    }
    void TearDown() override
    {
        if (capture && capture->form())
            capture->form()->hide();
        capture.reset();
    }

    // Opens the capture window and waits until the camera delivers.
    TWebcamForm2 &openStarted(TPhotoTarget *target)
    {
        capture->openWebCam(target);
        TWebcamForm2 *form = capture->form();
        EXPECT_NE(form, nullptr);
        [form] { QTRY_VERIFY(form->CamActive && !form->frame().isNull()); }();
        return *form;
    }
    static TestPatternSource &pattern(TWebcamForm2 &form)
    {
        return static_cast<TestPatternSource &>(form.videoSource());
    }

    QStringList cameras{QStringLiteral("Cam A"), QStringLiteral("Cam B")};
    QString temp;
    ScriptedPrompts prompts;
    std::unique_ptr<WebcamCapture> capture;
};

} // namespace zorv::test
