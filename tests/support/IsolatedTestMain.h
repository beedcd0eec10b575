#pragma once

#include "IsolatedHome.h"

#include <QCoreApplication>
#include <QTest>

// The main() of a test whose code reads the user's folders or settings: HOME and the XDG folders point
// at a temporary folder before the application object exists (Qt reads some of them once), and the
// application carries Murmelo's names, as the program's own does. Application is QCoreApplication,
// QGuiApplication or QApplication.
#define MURMELO_ISOLATED_TEST_MAIN(TestObject, Application)                                                  \
    int main(int argc, char* argv[]) {                                                                       \
        murmelo::IsolatedHome home;                                                                          \
        Application application(argc, argv);                                                                 \
        QCoreApplication::setOrganizationName(QStringLiteral("Murmelo"));                                    \
        QCoreApplication::setApplicationName(QStringLiteral("Murmelo"));                                     \
        TestObject test;                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
