#include "SpokenWords.h"

#include <QTest>

using namespace murmelo;

class SpokenWordsTest : public QObject {
    Q_OBJECT

private slots:
    void splitsIntoLowerCaseWords() {
        QCOMPARE(SpokenWords::words(QStringLiteral("  Open the DOOR,please!\n")),
                 (QStringList{"open", "the", "door", "please"}));
        QCOMPARE(SpokenWords::words(QStringLiteral("Don't stop - it's fine.")),
                 (QStringList{"don't", "stop", "it's", "fine"}));
        QCOMPARE(SpokenWords::words(QStringLiteral(" ... ")), QStringList());
    }

    // A comparison that forgives too much would let a deaf model pass the tests that use it.
    void countsEveryWordHeardWrong_data() {
        QTest::addColumn<QString>("heard");
        QTest::addColumn<int>("errors");

        QTest::newRow("same words, other case and punctuation") << "Open the door, please." << 0;
        QTest::newRow("one word replaced") << "open the floor please" << 1;
        QTest::newRow("one word left out") << "open door please" << 1;
        QTest::newRow("one word added") << "open the door please now" << 1;
        QTest::newRow("two words run together") << "open the doorplease" << 2;
        QTest::newRow("order counts") << "please open the door" << 2;
        QTest::newRow("nothing heard") << "" << 4;
        QTest::newRow("something else entirely") << "hello world this is a test" << 6;
    }

    void countsEveryWordHeardWrong() {
        QFETCH(QString, heard);
        QFETCH(int, errors);
        QCOMPARE(SpokenWords::errors(QStringLiteral("open the door please"), heard), errors);
    }
};

QTEST_APPLESS_MAIN(SpokenWordsTest)
#include "SpokenWordsTest.moc"
