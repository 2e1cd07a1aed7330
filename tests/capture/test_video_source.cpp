/*
 * Checks the test-pattern source's start, frame sizes, pause, resume and stop. It also checks that
 * the environment variable decides the source kind over the stored setting, and that the real
 * camera source refuses an absent device by name.
 */
#include "capture/qt_camera_source.h"
#include "capture/test_pattern_source.h"
#include "foundation/hv_config.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(TestPatternSource, DeliversFramesOfTheChosenSizeUntilPausedOrStopped)
{
    TestPatternSource source;
    source.setDevices({QStringLiteral("Cam A")});
    QSignalSpy frames(&source, &VideoSource::newFrame);
    // An unknown device is refused by name.
    EXPECT_EQ(test::errorOf([&] { source.start(QStringLiteral("Cam Z")); }), QStringLiteral("Device not found: Cam Z"));
    EXPECT_EQ(source.start(QStringLiteral("Cam A")), 0);
    // Starting delivers one frame at once, at the default size.
    EXPECT_EQ(frames.count(), 1);
    EXPECT_EQ(source.lastFrame().size(), TestPatternSource::kDefaultSize);
    EXPECT_EQ(source.framesPerSecond(), 1.0);

    const QStringList sizes = source.frameSizes();
    source.selectFrameSize(static_cast<int>(sizes.indexOf(QStringLiteral("1280 x 720"))));
    EXPECT_EQ(source.lastFrame().size(), QSize(1280, 720));
    // The index equal to the list's size is just past its end, so the error names 4.
    EXPECT_EQ(test::errorOf([&] { source.selectFrameSize(static_cast<int>(sizes.size())); }),
              QStringLiteral("No frame size 4"));

    source.pause();
    const int seen = static_cast<int>(frames.count());
    // A frame delivered while paused is not emitted. resume emits one at once.
    source.deliverFrame();
    EXPECT_EQ(frames.count(), seen);
    source.resume();
    EXPECT_EQ(frames.count(), seen + 1);
    // The source's own timer keeps delivering frames without deliverFrame.
    EXPECT_TRUE(frames.wait(1000)); // the pattern runs by itself

    source.stop();
    EXPECT_FALSE(source.isRunning());
    // resume after stop does not restart the source.
    source.resume();
    EXPECT_FALSE(source.isRunning());
}

TEST(VideoSourceKind, TheEnvironmentComesBeforeTheSetting)
{
    THVConfig config(QStringLiteral("WebCam2"));
    config.LoadData();
    config.Put(QStringLiteral("source\\kind"), QStringLiteral("TestPattern"));
    config.SaveData();
    // With the variable unset, the stored setting decides.
    qunsetenv("ZORV_VIDEO_SOURCE");
    EXPECT_EQ(createVideoSource()->className(), std::string("TestPatternSource"));
    qputenv("ZORV_VIDEO_SOURCE", "camera");
    EXPECT_EQ(createVideoSource()->className(), std::string("QtCameraSource"));
    qunsetenv("ZORV_VIDEO_SOURCE");
    // Puts "camera" back in the setting so later tests see it.
    config.Put(QStringLiteral("source\\kind"), QStringLiteral("camera"));
    config.SaveData();
}

TEST(QtCameraSource, AnAbsentCameraIsRefusedByName)
{
    QtCameraSource source;
    const QString name = QStringLiteral("No such camera 0815");
    // The test only means something if the name is truly absent.
    ASSERT_FALSE(source.devices().contains(name));
    EXPECT_EQ(test::errorOf([&] { source.start(name); }), QStringLiteral("Device not found: ") + name);
    EXPECT_FALSE(source.isRunning());
    // Choosing a frame size on a source that never started raises.
    EXPECT_THROW(source.selectFrameSize(0), EVideoSource);
}

} // namespace
} // namespace zorv
