// How the panel looks: each state of the recorder and the runner as the buttons show it, the transcript
// area, the layout and the palette, and a window that appears again.
#include "RecorderPanelFixture.h"

#include <QStyle>
#include <QStyleOptionButton>
#include <functional>

using namespace murmelo;

namespace {

// What the panel shows at one moment.
struct Appearance {
    QString label;
    bool startStopEnabled = false;
    bool closeEnabled = false;
    QString transcript;
};

Appearance appearanceOf(const Panel& panel) {
    return {panel.startStopButton()->text(), panel.startStopButton()->isEnabled(),
            panel.closeButton()->isEnabled(), panel.transcriptTextArea()->toPlainText()};
}

QRect labelArea(const QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    if (button.isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
}

} // namespace

class RecorderViewTest : public RecorderPanelFixture {
    Q_OBJECT
private slots:
    void rendersEachStateOfThePublishedFlags_data();
    void rendersEachStateOfThePublishedFlags();
    void appearingClearsTheTranscriptAndMakesTheRunnerOnce();
    void theTranscriptIsNeverEditable_data();
    void theTranscriptIsNeverEditable();
    void layoutHasTheGivenGeometry();
    void followsADarkPalette();

private:
    // Runs the trigger, then lets probe look at the panel once the runner has published that it is
    // processing, before its outcome can arrive.
    void probeWhileProcessing(Panel& panel, const std::function<void()>& trigger,
                              const std::function<void()>& probe);
};

void RecorderViewTest::probeWhileProcessing(Panel& panel, const std::function<void()>& trigger,
                                            const std::function<void()>& probe) {
    bool probed = false;
    QObject observer;
    connect(panel.runner, &ObservableObject::objectDidChange, &observer, [&] {
        if (!probed && panel.runner->isProcessing() && panel.runner->transcription() == processingText) {
            probed = true;
            probe();
        }
    });
    trigger();
    QTRY_VERIFY_WITH_TIMEOUT(probed, transcriptionTimeoutMs);
}

void RecorderViewTest::rendersEachStateOfThePublishedFlags_data() {
    QTest::addColumn<bool>("isRecording");
    QTest::addColumn<bool>("isProcessing");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("startStopEnabled");
    QTest::addColumn<bool>("closeEnabled");
    QTest::addColumn<QString>("screenshot");

    QTest::newRow("idle") << false << false << "Start" << true << true << "panel-idle.png";
    QTest::newRow("recording") << true << false << "Stop" << true << false << "panel-recording.png";
    QTest::newRow("processing") << false << true << "Start" << false << false << "panel-processing.png";
    QTest::newRow("recording while processing")
        << true << true << "Stop" << false << false << "panel-recording-processing.png";
}

void RecorderViewTest::rendersEachStateOfThePublishedFlags() {
    QFETCH(bool, isRecording);
    QFETCH(bool, isProcessing);
    QFETCH(QString, label);
    QFETCH(bool, startStopEnabled);
    QFETCH(bool, closeEnabled);
    QFETCH(QString, screenshot);

    Panel& panel = showPanel();
    if (isRecording)
        QVERIFY(startRecording(panel));

    // With the permission denied, a command that reaches the start/stop action shows the alert and
    // changes nothing else, which tells whether Return ran it.
    Appearance seen;
    bool returnRanTheCommand = false;
    const auto look = [&] {
        seen = appearanceOf(panel);
        saveScreenshot(panel.view, screenshot);
        panel.authorization.setStatus(Status::Denied);
        QTest::keyClick(&panel.view, Qt::Key_Return);
        returnRanTheCommand = panel.view.showMicAccessAlert();
    };

    if (!isProcessing) {
        if (!isRecording)
            panel.runner->setTranscription(QStringLiteral("Hello world, this is a short dictation test."));
        look();
        QVERIFY(seen.transcript == panel.runner->transcription());
    } else if (!isRecording) {
        QVERIFY(startRecording(panel));
        probeWhileProcessing(
            panel, [&] { panel.startStopButton()->click(); }, look);
    } else {
        probeWhileProcessing(
            panel, [&] { panel.runner->transcribe(m_home.filePath(QStringLiteral("absent.wav"))); }, look);
    }

    QCOMPARE(seen.label, label);
    QCOMPARE(seen.startStopEnabled, startStopEnabled);
    QCOMPARE(seen.closeEnabled, closeEnabled);
    QCOMPARE(returnRanTheCommand, startStopEnabled);
    if (isProcessing)
        QCOMPARE(seen.transcript, processingText);
    QCOMPARE(panel.recorder.isRecording(), isRecording);
}

void RecorderViewTest::appearingClearsTheTranscriptAndMakesTheRunnerOnce() {
    m_panel = std::make_unique<Panel>(m_home.filePath(QStringLiteral("recording.wav")));
    Panel& panel = *m_panel;
    QCOMPARE(panel.runnersMade, 0);

    panel.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel.view));
    QCOMPARE(panel.runnersMade, 1);
    QCOMPARE(panel.runner->transcription(), QString());

    for (int appearance = 0; appearance < 2; ++appearance) {
        panel.runner->setTranscription(QStringLiteral("An earlier dictation"));
        panel.view.hide();
        QCOMPARE(panel.runner->transcription(), QStringLiteral("An earlier dictation"));
        panel.view.show();
        QCOMPARE(panel.runner->transcription(), QString());
        QCOMPARE(panel.transcriptTextArea()->toPlainText(), QString());
    }
    QCOMPARE(panel.runnersMade, 1);
    QVERIFY(!panel.recorder.isRecording());
    QVERIFY(!panel.view.showMicAccessAlert());
}

void RecorderViewTest::theTranscriptIsNeverEditable_data() {
    QTest::addColumn<QString>("published");
    QTest::newRow("empty") << QString();
    QTest::newRow("text that looks like markup, with outer white space")
        << QStringLiteral("  <b>Hello</b> &amp; 1 < 2\n\tsecond line  \n");
}

void RecorderViewTest::theTranscriptIsNeverEditable() {
    QFETCH(QString, published);

    Panel& panel = showPanel();
    panel.runner->setTranscription(published);
    QPlainTextEdit* textArea = panel.transcriptTextArea();
    QCOMPARE(textArea->toPlainText(), published);

    QTest::mouseClick(textArea->viewport(), Qt::LeftButton);
    textArea->setFocus();
    QTest::keyClicks(textArea, QStringLiteral("typed"));
    QTest::keyClick(textArea, Qt::Key_Backspace);
    QTest::keyClick(textArea, Qt::Key_Delete);
    QTest::keyClick(textArea, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(textArea, Qt::Key_Z, Qt::ControlModifier);

    QVERIFY(textArea->isReadOnly());
    QCOMPARE(textArea->toPlainText(), published);
    QCOMPARE(panel.runner->transcription(), published);
}

void RecorderViewTest::layoutHasTheGivenGeometry() {
    Panel& panel = showPanel();
    const QWidget* block = panel.transcriptBlock();
    const QPlainTextEdit* textArea = panel.transcriptTextArea();
    const QPushButton* startStop = panel.startStopButton();
    const QPushButton* close = panel.closeButton();

    QCOMPARE(panel.view.size(), QSize(480, 280));

    const QRect blockRect = block->geometry();
    QCOMPARE(blockRect.left(), 20);
    QCOMPARE(blockRect.width(), 440);
    QVERIFY2(blockRect.height() >= 204, qPrintable(QString::number(blockRect.height())));
    QCOMPARE(textArea->geometry(), blockRect.translated(-blockRect.topLeft()).adjusted(12, 12, -12, -12));
    QVERIFY(textArea->height() >= 180);

    QCOMPARE(labelArea(*startStop).size(), QSize(80, 32));
    QCOMPARE(labelArea(*close).size(), QSize(80, 32));
    QCOMPARE(startStop->y(), close->y());
    QCOMPARE(close->x() - (startStop->x() + startStop->width()), 16);
    QCOMPARE(startStop->y() - (blockRect.y() + blockRect.height()), 20);
    // The row is centred in the column, the column in the panel.
    const int rowLeft = startStop->x() - 20;
    const int rowRight = 460 - (close->x() + close->width());
    QVERIFY2(qAbs(rowLeft - rowRight) <= 1, qPrintable(QStringLiteral("%1 %2").arg(rowLeft).arg(rowRight)));
    const int columnTop = blockRect.y();
    const int columnBottom = 280 - (startStop->y() + startStop->height());
    QVERIFY2(qAbs(columnTop - columnBottom) <= 1,
             qPrintable(QStringLiteral("%1 %2").arg(columnTop).arg(columnBottom)));
    QVERIFY(columnTop <= 20);

    for (const QPushButton* button : {startStop, close}) {
        QCOMPARE(button->font().pixelSize(), 14);
        QCOMPARE(button->font().weight(), QFont::Medium);
        QCOMPARE(button->font().family(), QApplication::font().family());
    }
    QCOMPARE(textArea->font().pixelSize(), 14);
    QVERIFY(startStop->isDefault());

    // The card: base colour inside its padding, rounded corners, a faint border, a red Close.
    const QImage panelImage = panel.view.grab().toImage();
    const QColor base = panel.view.palette().color(QPalette::Base);
    const QColor window = panel.view.palette().color(QPalette::Window);
    const QPoint insidePadding = blockRect.topLeft() + QPoint(6, blockRect.height() / 2);
    QCOMPARE(panelImage.pixelColor(insidePadding), base);
    QCOMPARE(panelImage.pixelColor(blockRect.topLeft()), window);
    const QColor border = panelImage.pixelColor(blockRect.left(), blockRect.center().y());
    QVERIFY(border != base && border != window);
    const QColor closeFill =
        panelImage.pixelColor(close->geometry().left() + 4, close->geometry().center().y());
    QVERIFY2(closeFill.red() > 200 && closeFill.green() < 110 && closeFill.blue() < 110,
             qPrintable(closeFill.name()));
}

void RecorderViewTest::followsADarkPalette() {
    Panel& panel = showPanel();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::PlaceholderText, QColor(0xe6, 0xe6, 0xe6, 0x80));
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    dark.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    panel.view.setPalette(dark);
    panel.runner->setTranscription(QStringLiteral("Hello world, this is a short dictation test."));

    const QImage image = panel.view.grab().toImage();
    const QRect blockRect = panel.transcriptBlock()->geometry();
    QCOMPARE(image.pixelColor(blockRect.topLeft() + QPoint(6, blockRect.height() / 2)),
             dark.color(QPalette::Base));
    saveScreenshot(panel.view, QStringLiteral("panel-idle-dark.png"));
}

QTEST_MAIN(RecorderViewTest)
#include "RecorderViewTest.moc"
