#include "TranscriptText.h"

#include <QTest>

using namespace murmelo;

class TranscriptTextTest : public QObject {
    Q_OBJECT

private slots:
    // A pass that looks degenerate is run again on the whole window, which costs seconds: ordinary
    // dictation must never look so.
    void tellsDegenerateTextFromDictation_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("degenerate");
        QTest::newRow("a sentence") << QStringLiteral(" Please call me back tomorrow morning.") << 3.0
                                    << false;
        QTest::newRow("a word said thrice") << QStringLiteral(" No, no, no. Not that one.") << 2.0 << false;
        QTest::newRow("a short word repeated in passing")
            << QStringLiteral(" That that is, is. That that is not, is not.") << 4.0 << false;
        QTest::newRow("a sentence said again")
            << QStringLiteral(" Open the door please. Open the door please.") << 4.0 << true;
        QTest::newRow("a phrase looping")
            << QStringLiteral(" and then we and then we and then we and then we") << 8.0 << true;
        QTest::newRow("one word looping") << QStringLiteral(" the the the the the") << 5.0 << true;
        QTest::newRow("more words than the time holds")
            << QStringLiteral(" one two three four five six seven eight nine ten eleven twelve thirteen "
                              "fourteen fifteen sixteen seventeen eighteen nineteen twenty")
            << 1.5 << true;
        QTest::newRow("nothing") << QString() << 1.0 << false;
    }

    void tellsDegenerateTextFromDictation() {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        QFETCH(bool, degenerate);
        QCOMPARE(TranscriptText::looksDegenerate(text, seconds), degenerate);
    }
};

QTEST_GUILESS_MAIN(TranscriptTextTest)
#include "TranscriptTextTest.moc"
