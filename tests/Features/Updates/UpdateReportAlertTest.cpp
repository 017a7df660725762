/*
 * Tests the alert that a manual report raises, using the real message box instead of the harness's
 * recorder. With a main window open, the box is attached to it and setManualReport() returns at
 * once; without one, the call blocks until the box is answered. Either way, answering the box
 * clears the controller's manual report.
 */
#include "UpdateControllerHarness.h"

#include "Support/Eventually.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QMessageBox* openAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // A box that is closed but not yet deleted is still a top-level widget, so only visible
        // ones count.
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

// The real alert, without the recording seam the harness installs.
struct RealAlert
{
    // Must be created after the harness, whose constructor installs the recorder that this
    // removes.
    RealAlert() { UpdateController::setReportPresenterForTesting({}); }
};

} // namespace

TEST(UpdateReportAlert, SitsOnTheMainWindowAndClearsTheReportWhenClosed)
{
    UpdateControllerHarness h;
    RealAlert real;
    auto controller = h.make();
    QMainWindow window;
    window.resize(600, 400);
    window.show();
    window.activateWindow();

    controller->setManualReport(QStringLiteral("Verdanth 1.5 is ready to install."));
    // The QPointer turns null once the box is deleted, which the last wait relies on.
    QPointer<QMessageBox> box = openAlert();
    ASSERT_TRUE(box) << "a window-modal alert opens without blocking";
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Software Update"));
    EXPECT_EQ(box->text(), QStringLiteral("Software Update"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Verdanth 1.5 is ready to install."));
    EXPECT_TRUE(h.reports.isEmpty());

    box->button(QMessageBox::Ok)->click();
    ASSERT_EVENTUALLY(!controller->manualReport(), 30000);
    ASSERT_EVENTUALLY(box.isNull(), 30000);
}

TEST(UpdateReportAlert, WithoutAWindowBlocksUntilAnswered)
{
    UpdateControllerHarness h;
    RealAlert real;
    auto controller = h.make();
    ASSERT_FALSE(openAlert());

    std::optional<Qt::WindowModality> modality;
    QWidget* parent = nullptr;
    QTimer closer;
    // Ticks only while an event loop runs, here the box's own. The modality and parent are copied
    // before the click, as the box may be gone once setManualReport() returns.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QMessageBox* box = openAlert()) {
            closer.stop();
            modality = box->windowModality();
            parent = box->parentWidget();
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(10);

    controller->setManualReport(QStringLiteral("The update couldn't be installed. disk full"));
    // Returning at all means the box ran its own loop and was answered.
    ASSERT_TRUE(modality);
    EXPECT_EQ(*modality, Qt::ApplicationModal);
    EXPECT_EQ(parent, nullptr);
    EXPECT_FALSE(controller->manualReport());
}
