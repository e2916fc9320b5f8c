// Pictures of the tray popup in each state the user meets most (idle,
// recording, transcribing, error) and of the Studio frame, in the four
// looks, for people to look at: build/screenshots/shell/.

#include "flowrig.h"
#include "screenshotsupport.h"

#include "design/animatedbackdropview.h"
#include "shell/menubarpopupview.h"
#include "studio/murmostudiowindow.h"
#include "studio/studiorouter.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

// Each slot builds its own rig, flow manager and router inside a brace block, so every state
// starts from fresh settings and nothing from one shot carries into the next.
class ShellScreenshotsTest : public QObject
{
    Q_OBJECT

    // Renders the popup of `flow` in every look.
    void shootPopup(FlowRig::Rig &rig, DictationFlowManager &flow, StudioRouter &router, const QString &name)
    {
        // A popup is built for each call from the caller's rig, flow and router, so it shows
        // whatever state the flow has already reached.
        MenuBarPopupView popup(FlowRig::popupDependencies(rig, flow, router));
        popup.move(0, 0);
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            rig.settings->setUiLanguage(look.language);
            const QImage image = Screenshots::save(&popup, QStringLiteral("shell"), QStringLiteral("popup-") + name, look);
            QVERIFY(!image.isNull());
            // Checks the saved width against the popup's fixed width in device pixels. For
            // example, a popupWidth of 320 at ratio 2 must give a 640-pixel image. The int() cast
            // truncates, so a ratio of 1.5 counts as 1.
            QCOMPARE(image.width(), MenuBarPopupView::popupWidth * int(image.devicePixelRatio()));
            popup.hide();
        }
    }

private slots:
    void popupInEachState()
    {
        // Several sentences of transcript go with a long display name in the idle shot, so the
        // card and header are shown with long content.
        const QString longText = QStringLiteral(
            "Thanks for the notes from this morning. I went through the draft and the numbers in the second "
            "table look right to me now; let's send it to the team before lunch and ask Maria to check the "
            "appendix, then book the room for Thursday.");
        {
            FlowRig::Rig rig;
            rig.settings->setProfileDisplayName(QStringLiteral("Alexandra Popescu-Ionescu"));
            DictationFlowManager flow(rig.dependencies());
            StudioRouter router;
            QVERIFY(FlowRig::dictateAndSettle(rig, flow, longText));
            shootPopup(rig, flow, router, QStringLiteral("idle"));
        }
        {
            FlowRig::Rig rig;
            rig.settings->setProfileAvatarID(QStringLiteral("briefcase.circle.fill"));
            DictationFlowManager flow(rig.dependencies());
            StudioRouter router;
            // The flow stays in the recording state, with no transcript yet, when the popup is
            // shot.
            QVERIFY(FlowRig::startRecording(rig, flow));
            shootPopup(rig, flow, router, QStringLiteral("recording"));
        }
        {
            FlowRig::Rig rig;
            DictationFlowManager flow(rig.dependencies());
            StudioRouter router;
            QVERIFY(FlowRig::dictateAndSettle(rig, flow, QStringLiteral("Short note.")));
            // A short dictation settles first, and then the flow is held in transcribing so the
            // shot catches that state.
            QVERIFY(FlowRig::holdInTranscribing(rig, flow));
            shootPopup(rig, flow, router, QStringLiteral("transcribing"));
            // Lets the held transcription go before the block ends and the flow and rig are
            // destroyed.
            FlowRig::releaseTranscription(rig);
        }
        {
            // The widest badge: the header gives way around it.
            FlowRig::Rig rig;
            rig.settings->setProfileDisplayName(QStringLiteral("Alexandra"));
            DictationFlowManager flow(rig.dependencies());
            StudioRouter router;
            // Turning on the second pass makes the flow go on from transcribing to
            // optimizingQuality. That state arrives asynchronously, so QTRY_VERIFY polls for it.
            rig.transcription->secondPass = true;
            QVERIFY(FlowRig::holdInTranscribing(rig, flow));
            QTRY_VERIFY(flow.state().is(DictationState::Kind::optimizingQuality));
            shootPopup(rig, flow, router, QStringLiteral("optimizing"));
            FlowRig::releaseTranscription(rig);
        }
        {
            FlowRig::Rig rig;
            DictationFlowDependencies deps = rig.dependencies();
            rig.hotkey->trusted = false;
            DictationFlowManager flow(std::move(deps));
            StudioRouter router;
            QVERIFY(FlowRig::fail(rig, flow, TranscriptionEngineError::missingModel(
                                                   QStringLiteral("/home/ana/.local/share/Murmo/models/ggml-large-v3.bin"))));
            QTRY_VERIFY(!flow.accessibilityGranted());
            shootPopup(rig, flow, router, QStringLiteral("error"));
        }
    }

    // What people dictate in other scripts, and emoji, in the popup's card:
    // every character has a glyph (no empty boxes) from the installed fonts.
    void transcriptInOtherScriptsAndEmoji()
    {
        const QString text = QStringLiteral("会议改到周四下午三点 👍 来週の資料をお願いします 🙏 회의 준비 완료 🎉");
        FlowRig::Rig rig;
        DictationFlowManager flow(rig.dependencies());
        StudioRouter router;
        QVERIFY(FlowRig::dictateAndSettle(rig, flow, text));

        MenuBarPopupView popup(FlowRig::popupDependencies(rig, flow, router));
        QCOMPARE(popup.transcriptText()->text(), text);
        // Lays the text out as one line in the card's own font, so the glyph runs show which
        // installed fonts the fallback picked.
        QTextLayout layout(text, popup.transcriptText()->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun &run : layout.glyphRuns()) {
            for (quint32 glyph : run.glyphIndexes()) {
                // Glyph index 0 is a font's missing-glyph box, so any zero means some character
                // found no font.
                QVERIFY2(glyph != 0, qPrintable(QStringLiteral("no glyph in %1 for part of \"%2\"")
                                                    .arg(run.rawFont().familyName(), text)));
                ++glyphs;
            }
        }
        // Fails if the layout produced no glyph runs at all, which would otherwise pass the loop
        // without checking anything.
        QVERIFY(glyphs > 0);
        shootPopup(rig, flow, router, QStringLiteral("other-scripts"));
    }

    void studioFrame()
    {
        FlowRig::Rig rig;
        DictationFlowManager flow(rig.dependencies());
        StudioRouter router;
        // Set before the window is built, so the window starts with onboarding already done.
        rig.settings->setHasCompletedOnboarding(true);
        MurmoStudioWindow window(FlowRig::studioDependencies(rig, flow, router));
        router.setDestination(StudioDestination::history);
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            rig.settings->setUiLanguage(look.language);
            window.show();
            const auto backdrops = window.findChildren<AnimatedBackdropView *>();
            for (AnimatedBackdropView *backdrop : backdrops)
                backdrop->setElapsedOverride(6.0);
            const QImage image = Screenshots::save(&window, QStringLiteral("shell"), QStringLiteral("studio"), look);
            QVERIFY(!image.isNull());
        }
    }
};

QTEST_MAIN(ShellScreenshotsTest)
#include "tst_shellscreenshots.moc"
