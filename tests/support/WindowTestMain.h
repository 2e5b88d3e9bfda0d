#pragma once

#include <QApplication>
#include <QTest>

// main() for tests that build the window: the web panel needs shared OpenGL contexts set
// before the application exists.
#define KWGATHER_WINDOW_TEST_MAIN(TestClass)                                                 \
    int main(int argc, char* argv[])                                                         \
    {                                                                                        \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                          \
        QApplication app(argc, argv);                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                             \
        TestClass test;                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                           \
        return QTest::qExec(&test, argc, argv);                                              \
    }
