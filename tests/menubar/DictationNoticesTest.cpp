#include "DictationNotices.h"

#include <QTest>

using namespace murmelo;

// What a notification shows of a transcription: its beginning, in one line.
class DictationNoticesTest : public QObject {
    Q_OBJECT

private slots:
    void excerpt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString word = QStringLiteral("dictation ");
        QTest::newRow("short, as it is")
            << QStringLiteral("open the door please") << QStringLiteral("open the door please");
        QTest::newRow("line breaks and runs of spaces in one line")
            << QStringLiteral("first line\n\nsecond   line\t end")
            << QStringLiteral("first line second line end");
        QTest::newRow("exactly the length") << QString(DictationNotices::excerptLength, u'a')
                                            << QString(DictationNotices::excerptLength, u'a');
        // 9 words of 10 characters fill 90; the cut falls inside the ninth, after the eighth's space.
        QTest::newRow("cut after a whole word")
            << word.repeated(9).trimmed() << word.repeated(7) + QStringLiteral("dictation…");
        QTest::newRow("one endless word, cut where it must be")
            << QString(200, u'x') << QString(DictationNotices::excerptLength, u'x') + QStringLiteral("…");
        // 79 letters and a character outside the basic plane: its two halves straddle the cut.
        QTest::newRow("never half a character") << QString(79, u'y') + QStringLiteral("\U0001F600 and more")
                                                << QString(79, u'y') + QStringLiteral("…");
    }

    void excerpt() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(DictationNotices::excerpt(text), shown);
    }
};

QTEST_APPLESS_MAIN(DictationNoticesTest)

#include "DictationNoticesTest.moc"
