// The screen tests' entry: one QApplication on the test's display (GL for the streaming view)
// for the whole run.
#include "EAGLView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSurfaceFormat>

int main(int argc, char** argv) {
    QSurfaceFormat::setDefaultFormat(media::EAGLView::surfaceFormat());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
