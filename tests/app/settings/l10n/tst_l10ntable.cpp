/*
 * Checks the L10n key table: every Key from index 0 to keyCount-1 must have a unique name that
 * keyFromName turns back into the same key. Each key also needs an English and a Romanian text
 * that follow shared style rules, and the `quotedTexts` list pins exact wording and declaration
 * order. Small L10n::Table objects built in the test show the fallback order: the requested
 * language, then English, then the key's own name. The helpers keyAt and closingPunctuation serve
 * several slots. concurrentFirstLookupsAgree must stay the first slot, because QTest runs private
 * slots in declaration order and only the first one can see the table untouched.
 */
#include "settings/l10n/l10n.h"

#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

namespace {

using Key = L10n::Key;

// Texts quoted by the product's text list, key by key (English, Romanian when
// quoted). Those naming the macOS option key, System Settings, Finder and the
// menu bar carry their Linux wording.
struct Quoted
{
    // The key name is ASCII, so it is converted with fromLatin1 before the lookup.
    const char *key;
    // The English text is a UTF-16 literal, read with QString::fromUtf16.
    const char16_t *english;
    // A nullptr means the Romanian text is not quoted, so only its presence and style are checked
    // elsewhere.
    const char16_t *romanian;
};

// Entries must follow Key declaration order, because quotedTextsAreExact requires each key's index
// to be strictly greater than the one before. There are 262 entries, which is the count that slot
// expects.
const Quoted quotedTexts[] = {
    { "appTitle", u"Murmo Studio", u"Murmo Studio" },
    { "menuBarTitle", u"Murmo Flow", u"Murmo Flow" },
    { "menuBarStudioLauncher", u"Studio launcher", u"Lansator Studio" },
    { "menuBarOpenStudio", u"Open Studio", u"Deschide Studio" },
    { "menuBarSettings", u"Settings...", u"Setari..." },
    { "menuBarQuit", u"Quit Murmo", u"Inchide Murmo" },
    { "menuBarAccessibilityRequired", u"Accessibility Required", u"Accesibilitate necesara" },
    { "menuBarGrantAccessHint", u"Grant access for global hotkey.", u"Acorda acces pentru hotkey global." },
    { "menuBarGrant", u"Grant", u"Acorda" },
    { "menuBarHold", u"Hold", u"Tine" },
    { "menuBarToDictate", u"to dictate", u"pentru dictare" },
    { "menuBarLastTranscript", u"Last transcript", u"Ultimul transcript" },
    { "menuBarCopy", u"Copy", u"Copiaza" },
    { "menuBarUILanguage", u"UI language", u"Limba interfata" },
    { "menuBarTranscriptionLanguage", u"Transcription language", u"Limba transcriere" },
    { "menuBarLLMRefine", u"LLM Refine", u"Rafinare LLM" },
    { "menuBarCheckForUpdates", u"Check for Updates...", u"Verifica actualizari..." },
    { "routeCommandCenter", u"Command Center", u"Centru comenzi" },
    { "routeProfile", u"Profile", u"Profil" },
    { "routeDictationLive", u"Dictation Live", u"Dictare live" },
    { "routeHistory", u"History", u"Istoric" },
    { "routeTemplates", u"Templates", u"Sabloane" },
    { "routeHealth", u"Health", u"Diagnostic" },
    { "routeSettings", u"Settings", u"Setari" },
    { "commandCenterTitle", u"Command Center", nullptr },
    { "commandCenterSubtitle", u"Jump quickly between dictation, transcripts, templates, diagnostics, and settings.", nullptr },
    { "commandCenterDictation", u"Dictation", nullptr },
    { "commandCenterDictationHint", u"Use Right Alt or the button below to control recording.", u"Foloseste Right Alt sau butonul de mai jos pentru a controla inregistrarea." },
    { "commandCenterOpenDictationLive", u"Open Dictation Live", nullptr },
    { "commandCenterStartRecording", u"Start Recording", u"Porneste inregistrarea" },
    { "commandCenterStopTranscribe", u"Stop + Transcribe", u"Stop + Transcriere" },
    { "commandCenterHistory", u"History", nullptr },
    { "commandCenterHistoryHint", u"Search, export, pin, and delete from the History workspace.", nullptr },
    { "commandCenterOpenHistory", u"Open History", nullptr },
    { "commandCenterTemplates", u"Templates", nullptr },
    { "commandCenterPresetOnly", u"Preset only", nullptr },
    { "commandCenterTemplatesHint", u"Apply deterministic presets to a selected transcript and copy the preview output.", nullptr },
    { "commandCenterOpenTemplates", u"Open Templates", nullptr },
    { "commandCenterHealth", u"Health", nullptr },
    { "commandCenterRuntimeChecks", u"Runtime checks", nullptr },
    { "commandCenterHealthHint", u"Verify microphone, accessibility, whisper binary, model path, and Ollama reachability.", nullptr },
    { "commandCenterRunHealthChecks", u"Run Health Checks", nullptr },
    { "commandCenterLastDestination", u"Last destination", nullptr },
    { "commandCenterOnboardingReminderTitle", u"Finish onboarding", nullptr },
    { "commandCenterOnboardingReminderHint", u"Complete the remaining steps to unlock a ready-to-dictate profile.", nullptr },
    { "commandCenterOnboardingContinue", u"Continue onboarding", nullptr },
    { "dictationLiveTitle", u"Dictation Live", nullptr },
    { "dictationLiveHotkey", u"Hotkey: Right Alt", u"Hotkey: Right Alt" },
    { "dictationLiveProcessing", u"Processing... wait for current transcription to finish.", u"Procesare in curs... asteapta finalizarea transcrierii." },
    { "dictationLiveLastTranscript", u"Last Transcript", nullptr },
    { "dictationLiveCopy", u"Copy", nullptr },
    { "historySearchPrompt", u"Search raw or refined text", u"Cauta in textul brut sau rafinat" },
    { "historyExportFailed", u"Export failed", u"Export esuat" },
    { "commonOK", u"OK", u"OK" },
    { "historyClearAllTitle", u"Clear all transcription history?", u"Stergi tot istoricul de transcrieri?" },
    { "historyClearAllButton", u"Clear All", u"Sterge tot" },
    { "historyCancel", u"Cancel", u"Renunta" },
    { "historyClearAllMessage", u"This will permanently remove every saved transcription.", u"Actiunea elimina permanent toate transcrierile salvate." },
    { "historyExportSelected", u"Export Selected", u"Exporta selectate" },
    { "historyExportAll", u"Export All", u"Exporta tot" },
    { "historyDeleteSelected", u"Delete Selected", u"Sterge selectate" },
    { "historyNoTranscriptions", u"No transcriptions yet", u"Nu exista transcrieri" },
    { "historyNoResults", u"No results", u"Niciun rezultat" },
    { "historyNoTranscriptionsHint", u"Use Right Alt to dictate.", u"Foloseste Right Alt pentru dictare." },
    { "historyNoResultsHint", u"Try another search query.", u"Incearca alta cautare." },
    { "historyPinned", u"Pinned", u"Fixate" },
    { "historyRecent", u"Recent", u"Recente" },
    { "historyLanguagePrefix", u"Language:", u"Limba:" },
    { "historyRaw", u"Raw", u"Brut" },
    { "historyRefined", u"Refined", u"Rafinat" },
    { "historySelectToInspect", u"Select a transcription to inspect details.", u"Selecteaza o transcriere pentru detalii." },
    { "historyPreviewEmpty", u"(empty transcript)", u"(transcript gol)" },
    { "historyPin", u"Pin", u"Fixeaza" },
    { "historyUnpin", u"Unpin", u"Anuleaza fixarea" },
    { "historyDelete", u"Delete", u"Sterge" },
    { "historyExportPanelTitle", u"Export transcription history", u"Exporta istoricul de transcrieri" },
    { "historyPastedTo", u"Pasted to", u"Lipire in" },
    { "historyBundleID", u"Bundle ID", u"Bundle ID" },
    { "historyPasteTime", u"Paste time", u"Moment lipire" },
    { "historyNoPasteMetadata", u"Paste destination was not captured.", u"Destinatia de lipire nu a putut fi capturata." },
    { "historyAudioTitle", u"Recording Audio", u"Audio inregistrare" },
    { "historyAudioPlay", u"Play", u"Reda" },
    { "historyAudioPause", u"Pause", u"Pauza" },
    { "historyAudioRevealInFinder", u"Reveal in File Manager", u"Arata in managerul de fisiere" },
    { "historyAudioUnavailable", u"No audio recording is available for this entry.", u"Nu exista o inregistrare audio pentru aceasta intrare." },
    { "historyAudioMissing", u"Audio file is no longer available (it may have been cleaned by retention).", u"Fisierul audio nu mai este disponibil (poate a fost sters de politica de retentie)." },
    { "historyAudioPathLabel", u"File", u"Fisier" },
    { "historyAudioPlayFailedTitle", u"Audio playback failed", u"Redarea audio a esuat" },
    { "historyAudioPlayFailedMessage", u"Please try again or reveal the file in the file manager.", u"Incearca din nou sau deschide fisierul in managerul de fisiere." },
    { "historyExportEntryPrefix", u"Entry", u"Intrare" },
    { "historyExportTimestampLabel", u"Timestamp", u"Timestamp" },
    { "historyExportLanguageLabel", u"Language", u"Limba" },
    { "historyExportPasteTargetAppLabel", u"Paste Target App", u"Aplicatie destinatie lipire" },
    { "historyExportPasteTargetBundleIDLabel", u"Paste Target Bundle ID", u"Bundle ID destinatie" },
    { "historyExportPasteTimestampLabel", u"Paste Timestamp", u"Timestamp lipire" },
    { "historyExportRawLabel", u"Raw", u"Brut" },
    { "historyExportRefinedLabel", u"Refined", u"Rafinat" },
    { "templatesTitle", u"Templates", u"Sabloane" },
    { "templatesSubtitle", u"Select a transcript in History, then apply a preset template. Output remains temporary and is never saved to history.", u"Selecteaza un transcript din Istoric, apoi aplica un sablon preset. Rezultatul ramane temporar si nu este salvat in istoric." },
    { "templatesSelectedTranscript", u"Selected Transcript", u"Transcript selectat" },
    { "templatesNoTranscript", u"No transcript selected. Open the History route and select an entry to enable templates.", u"Niciun transcript selectat. Deschide ruta Istoric si selecteaza o intrare." },
    { "templatesPreset", u"Preset", u"Preset" },
    { "templatesApply", u"Apply Template", u"Aplica sablon" },
    { "templatesPreview", u"Preview", u"Previzualizare" },
    { "templatesCopyOutput", u"Copy Output", u"Copiaza output" },
    { "templatesApplyHint", u"Apply a preset to generate preview text.", u"Aplica un preset pentru a genera textul de previzualizare." },
    { "templateEmailClearTitle", u"Email Clear", u"Email clar" },
    { "templateEmailClearSubtitle", u"Clean text into a concise email", u"Curata textul intr-un email concis" },
    { "templateMeetingSummaryTitle", u"Meeting Summary", u"Rezumat sedinta" },
    { "templateMeetingSummarySubtitle", u"Summarize key points and next steps", u"Rezuma ideile cheie si pasii urmatori" },
    { "templateActionItemsTitle", u"Action Items", u"Pasi de actiune" },
    { "templateActionItemsSubtitle", u"Extract checklist-style actions", u"Extrage actiuni tip checklist" },
    { "templateCustomerReplyTitle", u"Customer Reply", u"Raspuns client" },
    { "templateCustomerReplySubtitle", u"Polite and structured customer response", u"Raspuns politicos si structurat" },
    { "settingsGeneral", u"General", nullptr },
    { "settingsEngine", u"Engine", nullptr },
    { "settingsRefinement", u"Refinement", nullptr },
    { "settingsAppearanceSection", u"Appearance", nullptr },
    { "settingsAppearance", u"Appearance mode", nullptr },
    { "settingsAppearanceSystem", u"System", u"Sistem" },
    { "settingsAppearanceLight", u"Light", u"Luminos" },
    { "settingsAppearanceDark", u"Dark", u"Intunecat" },
    { "settingsLanguagesSection", u"Languages", nullptr },
    { "settingsUILanguage", u"UI language", nullptr },
    { "settingsTranscriptionLanguage", u"Transcription language", nullptr },
    { "settingsHotkeySection", u"Hotkey", nullptr },
    { "settingsPushToTalk", u"Push-to-talk", nullptr },
    { "settingsRightOption", u"Right Alt", u"Right Alt" },
    { "settingsUpdatesSection", u"Updates", nullptr },
    { "settingsAutoCheckForUpdates", u"Automatically check for updates", nullptr },
    { "settingsCheckForUpdatesNow", u"Check for Updates Now", nullptr },
    { "settingsProfileSection", u"Profile", nullptr },
    { "settingsProfileManagedInStudio", u"Profile customization is now managed in Studio.", nullptr },
    { "settingsOpenProfile", u"Open Profile", nullptr },
    { "settingsDisplayName", u"Display name", u"Nume afisat" },
    { "settingsDisplayNamePlaceholder", u"Your name", u"Numele tau" },
    { "settingsAvatar", u"Avatar", u"Avatar" },
    { "settingsTranscriptionEngine", u"Transcription engine", nullptr },
    { "settingsEngineWhisperCLI", u"whisper.cpp (CLI, local)", u"whisper.cpp (CLI, local)" },
    { "settingsWhisperSection", u"whisper.cpp", nullptr },
    { "settingsBinaryPath", u"Binary path", nullptr },
    { "settingsModelPath", u"Model path", nullptr },
    { "settingsPerformanceMode", u"Performance mode", nullptr },
    { "settingsPerformanceFaster", u"Faster", u"Mai rapid" },
    { "settingsPerformanceMaxQuality", u"Max quality", u"Calitate maxima" },
    { "settingsTransitionSound", u"Transition sound", nullptr },
    { "settingsTransitionSoundNone", u"None", u"Fara sunet" },
    { "settingsTransitionSoundHero", u"Hero", u"Hero" },
    { "settingsTransitionSoundSubmarine", u"Submarine", u"Submarine" },
    { "settingsTransitionSoundBlow", u"Blow", u"Blow" },
    { "settingsTransitionSoundMorse", u"Morse", u"Morse" },
    { "settingsTransitionSoundFunk", u"Funk", u"Funk" },
    { "settingsTransitionSoundPop", u"Pop", u"Pop" },
    { "settingsTransitionSoundBottle", u"Bottle", u"Bottle" },
    { "settingsTransitionSoundFrog", u"Frog", u"Frog" },
    { "settingsTransitionSoundPurr", u"Purr", u"Purr" },
    { "settingsTransitionSoundSosumi", u"Sosumi", u"Sosumi" },
    { "settingsTransitionSoundTink", u"Tink", u"Tink" },
    { "settingsTransitionSoundGlass", u"Glass", u"Glass" },
    { "settingsTransitionSoundBasso", u"Basso", u"Basso" },
    { "settingsTransitionSoundPing", u"Ping", u"Ping" },
    { "settingsTransitionSoundVolume", u"Processing volume", nullptr },
    { "settingsTransitionSoundPreviewVolume", u"Preview volume", nullptr },
    { "settingsTransitionSoundPreview", u"Preview", nullptr },
    { "settingsLLMSection", u"LLM Refinement", nullptr },
    { "settingsEnableRefinement", u"Enable text refinement", nullptr },
    { "settingsOllamaEndpoint", u"Ollama endpoint", nullptr },
    { "settingsModel", u"Model", nullptr },
    { "settingsTimeoutSeconds", u"Timeout (seconds)", nullptr },
    { "settingsSystemPrompt", u"System Prompt", nullptr },
    { "settingsResetToDefault", u"Reset to Default", nullptr },
    { "settingsSystemPromptHint", u"Controls how the LLM cleans up your dictated text. Add tone rules, domain-specific terms, or few-shot examples.", nullptr },
    { "healthTitle", u"Health", nullptr },
    { "healthSubtitle", u"Live readiness checks for permissions and local runtime dependencies.", nullptr },
    { "healthRunChecksAgain", u"Run Checks Again", nullptr },
    { "healthChecking", u"Checking...", u"Se verifica..." },
    { "healthMicrophone", u"Microphone", u"Microfon" },
    { "healthAccessibility", u"Accessibility", u"Accesibilitate" },
    { "healthBinary", u"whisper-cli", u"whisper-cli" },
    { "healthModel", u"Whisper model", nullptr },
    { "healthOllama", u"Ollama", nullptr },
    { "healthGranted", u"Granted", nullptr },
    { "healthReadyRecording", u"Ready for recording.", nullptr },
    { "healthPermissionNotRequested", u"Permission not requested", u"Permisiune nesolicitata" },
    { "healthStartToPrompt", u"Start dictation once to trigger the permission prompt.", u"Porneste dictarea o data pentru a afisa promptul de permisiune." },
    { "healthAccessDenied", u"Access denied", u"Acces respins" },
    { "healthEnableMicHint", u"Enable microphone access for Murmo in your desktop's sound settings.", u"Permite accesul la microfon pentru Murmo in setarile de sunet ale desktopului." },
    { "healthUnknownStatus", u"Unknown status", u"Status necunoscut" },
    { "healthRecheckPermissions", u"Re-check permissions in your desktop's settings.", u"Verifica din nou permisiunile in setarile desktopului." },
    { "healthAccessibilityGrantedHint", u"Global hotkey and system paste are available.", u"Hotkey-ul global si sistemul de paste sunt disponibile." },
    { "healthAccessibilityMissing", u"Access missing", u"Lipseste accesul" },
    { "healthGrantAccessibilityHint", u"Grant accessibility access by running Murmo in an X11 session.", u"Acorda accesibilitate pornind Murmo intr-o sesiune X11." },
    { "healthBinaryFound", u"Binary found", nullptr },
    { "healthBinaryMissing", u"Binary missing or not executable", u"Binar lipsa sau neexecutabil" },
    { "healthBinaryMissingHint", u"Update path in Settings > Engine.", u"Actualizeaza calea in Setari > Engine." },
    { "healthModelFound", u"Model found", nullptr },
    { "healthModelMissing", u"Model file missing", u"Fisier model lipsa" },
    { "healthModelMissingHint", u"Install or select a valid model file path in Settings > Engine.", u"Instaleaza sau selecteaza o cale valida in Setari > Engine." },
    { "healthOllamaDisabled", u"Disabled", nullptr },
    { "healthOllamaDisabledHint", u"Enable refinement in Settings to require Ollama health checks.", nullptr },
    { "healthInvalidEndpoint", u"Invalid endpoint URL", u"URL endpoint invalid" },
    { "healthInvalidEndpointHint", u"Enter a valid URL in Settings > Refinement.", u"Introdu un URL valid in Setari > Rafinare." },
    { "healthReachable", u"Reachable", nullptr },
    { "healthUnreachable", u"Unreachable", u"Inaccesibil" },
    { "healthUnreachableHint", u"Ensure Ollama is running and endpoint/model are correct.", u"Asigura-te ca Ollama ruleaza si endpoint/model sunt corecte." },
    { "profileTitle", u"Profile", u"Profil" },
    { "profileSubtitle", u"Customize identity, review readiness, and complete onboarding when convenient.", u"Personalizeaza identitatea, vezi readiness-ul si finalizeaza onboardingul cand vrei." },
    { "profileResumeOnboarding", u"Resume onboarding", u"Reia onboardingul" },
    { "profileIdentitySection", u"Identity", u"Identitate" },
    { "profileIdentityHint", u"Display name updates instantly across Command Center and the tray menu.", u"Numele se actualizeaza instant in Command Center si meniul din tray." },
    { "profileAvatarSection", u"Avatar", u"Avatar" },
    { "profileAvatarHint", u"Upload an image (max 10MB) or choose a preset icon fallback.", u"Incarca o imagine (maxim 10MB) sau foloseste un preset." },
    { "profileUploadAvatar", u"Upload avatar", u"Incarca avatar" },
    { "profileRemoveAvatar", u"Remove avatar", u"Sterge avatar" },
    { "profileAvatarErrorTitle", u"Avatar update failed", u"Actualizarea avatarului a esuat" },
    { "profileAvatarErrorGeneric", u"Could not update the avatar. Please try again.", u"Avatarul nu a putut fi actualizat. Incearca din nou." },
    { "profileAvatarErrorUnsupportedType", u"Only image files are supported.", u"Sunt acceptate doar fisiere imagine." },
    { "profileAvatarErrorTooLarge", u"This file is too large. Choose an image under 10MB.", u"Fisierul este prea mare. Alege o imagine sub 10MB." },
    { "profileAvatarErrorDecodeFailed", u"The selected image could not be processed.", u"Imaginea selectata nu a putut fi procesata." },
    { "profileAvatarErrorWriteFailed", u"Murmo could not save the selected avatar.", u"Murmo nu a putut salva avatarul selectat." },
    { "profileChecklistTitle", u"Onboarding checklist", u"Checklist onboarding" },
    { "profileHealthScoreTitle", u"Profile Health Score", u"Profile Health Score" },
    { "profileHealthRecommendations", u"Recommended next actions:", u"Actiuni recomandate:" },
    { "profileHealthReadyMessage", u"Everything looks ready. You can dictate confidently.", u"Totul este pregatit. Poti dicta fara griji." },
    { "profileRecommendationDisplayName", u"Set a personalized display name.", u"Seteaza un nume afisat personalizat." },
    { "profileRecommendationAvatar", u"Pick a custom avatar or a non-default preset.", u"Alege un avatar custom sau un preset diferit de cel implicit." },
    { "profileRecommendationMicrophone", u"Grant microphone access.", u"Acorda acces la microfon." },
    { "profileRecommendationAccessibility", u"Grant accessibility access.", u"Acorda accesibilitate." },
    { "profileRecommendationDictation", u"Complete one successful dictation test.", u"Finalizeaza un test de dictare reusit." },
    { "onboardingTitle", u"Welcome to Murmo", u"Bine ai venit in Murmo" },
    { "onboardingSubtitle", u"A quick guided setup to get your profile and dictation flow ready.", u"Un setup ghidat rapid pentru profil si primul flux complet de dictare." },
    { "onboardingSkip", u"Skip for now", u"Sari momentan" },
    { "onboardingBack", u"Back", u"Inapoi" },
    { "onboardingContinue", u"Continue", u"Continua" },
    { "onboardingFinish", u"Finish onboarding", u"Finalizeaza onboardingul" },
    { "onboardingStepProfileTitle", u"Profile", u"Profil" },
    { "onboardingStepProfileHint", u"Choose how your profile appears across Murmo.", u"Alege cum apare profilul tau in Murmo." },
    { "onboardingStepPermissionsTitle", u"Permissions", u"Permisiuni" },
    { "onboardingStepPermissionsHint", u"Grant the local permissions required for a smooth dictation flow.", u"Acorda permisiunile locale necesare pentru dictare fluida." },
    { "onboardingStepDictationTitle", u"Dictation Test", u"Test dictare" },
    { "onboardingStepDictationHint", u"Run one short dictation to confirm your setup end to end.", u"Ruleaza o dictare scurta pentru verificarea completa a setup-ului." },
    { "onboardingGrantMicrophone", u"Grant microphone", u"Acorda microfon" },
    { "onboardingGrantAccessibility", u"Grant accessibility", u"Acorda accesibilitate" },
    { "onboardingDictationDone", u"Dictation test completed.", u"Testul de dictare este complet." },
    { "onboardingDictationPending", u"Record and transcribe once to complete this step.", u"Inregistreaza si transcrie o data pentru a finaliza pasul." },
    { "stateReady", u"Ready", u"Gata" },
    { "stateRecording", u"Recording", u"Inregistrare" },
    { "stateTranscribing", u"Transcribing", u"Transcriere" },
    { "stateOptimizingQuality", u"Optimizing quality...", u"Optimizare calitate..." },
    { "stateRefining", u"Refining", u"Rafinare" },
    { "statePasting", u"Pasting", u"Lipire" },
    { "stateDone", u"Done", u"Finalizat" },
    { "stateError", u"Error", u"Eroare" },
    { "stateMicDenied", u"Microphone access denied", u"Accesul la microfon este refuzat" },
    { "stateRecordingStartFailed", u"Could not start microphone recording.", u"Nu s-a putut porni inregistrarea microfonului." },
    { "overlayListening", u"Listening...", u"Ascult..." },
    { "overlayTranscribing", u"Transcribing...", u"Transcriu..." },
    { "overlayOptimizingQuality", u"Optimizing quality...", u"Optimizez calitatea..." },
    { "overlayRefining", u"Refining...", u"Rafinez..." },
    { "overlayPasting", u"Pasting...", u"Lipesc..." },
    { "overlayDone", u"Done", u"Finalizat" },
    { "unknownTarget", u"Unknown target", u"Destinatie necunoscuta" },
};

// Turns an index into a Key, which assumes keys are numbered from 0 with no gaps, in declaration
// order. Only indices below L10n::keyCount name real keys.
Key keyAt(std::size_t index)
{
    return static_cast<Key>(index);
}

// Reduces a text to its closing punctuation class. A trailing "..." is tested first, so
// "Settings..." gives "..." rather than ".". Otherwise the result is the last character when it is
// one of .:?!); and an empty string in every other case. The text must not be empty, because
// back() is read.
QString closingPunctuation(const QString &text)
{
    if (text.endsWith(QLatin1String("...")))
        return QStringLiteral("...");
    const QChar last = text.back();
    // For example, "Timeout (seconds)" gives ")", "Language:" gives ":", and "Pin" gives an empty
    // string.
    if (QStringLiteral(".:?!);").contains(last))
        return QString(last);
    return QString();
}

} // namespace

class TstL10nTable : public QObject
{
    Q_OBJECT

private slots:
    // Eight threads each walk every key at the same moment, so any lazy setup of the shared table
    // must be finished before any caller uses it.
    void concurrentFirstLookupsAgree()
    {
        // Runs first, so these are the first lookups of the process: the table
        // may be first touched from several threads at once; all must see it whole.
        std::atomic<int> mismatches{ 0 };
        std::vector<QThread *> threads;
        for (int t = 0; t < 8; ++t) {
            // The lambda captures the counter by reference. This holds because every thread is
            // waited for before the slot returns or reads the counter.
            threads.push_back(QThread::create([&mismatches] {
                for (std::size_t i = 0; i < L10n::keyCount; ++i) {
                    // A key counts as a mismatch if its Romanian text is empty, or if its name
                    // does not resolve back to the same key; the optional is compared directly
                    // with the Key.
                    if (L10n::text(keyAt(i), AppLanguage::ro).isEmpty()
                        || L10n::keyFromName(L10n::keyName(keyAt(i))) != keyAt(i))
                        ++mismatches;
                }
            }));
        }
        // All threads are created before any of them starts, so that their first lookups overlap
        // as much as possible.
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            // Each thread gets up to 60000 ms to finish, and is deleted only after wait has
            // returned true.
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        QCOMPARE(mismatches.load(), 0);
    }
    void everyKeyHasItsNameAndComesBack()
    {
        // Collecting names in a set proves they are unique: a duplicate would make the set smaller
        // than keyCount.
        QSet<QString> names;
        for (std::size_t i = 0; i < L10n::keyCount; ++i) {
            const QString name = L10n::keyName(keyAt(i));
            QVERIFY2(!name.isEmpty(), qPrintable(QString::number(i)));
            names.insert(name);
            const std::optional<Key> back = L10n::keyFromName(name);
            QVERIFY2(back && *back == keyAt(i), qPrintable(name));
        }
        QCOMPARE(names.size(), qsizetype(L10n::keyCount));
        // At least 263 keys must exist, because index 262 is read below.
        QVERIFY(L10n::keyCount >= 263);
        // Declaration order: first, last and a few in between.
        QCOMPARE(L10n::keyName(keyAt(0)), QStringLiteral("appTitle"));
        // Index 5 matches the position of "menuBarQuit" in `quotedTexts`, and index 52 matches
        // "historyExportFailed".
        QCOMPARE(L10n::keyName(keyAt(5)), QStringLiteral("menuBarQuit"));
        QCOMPARE(L10n::keyName(keyAt(52)), QStringLiteral("historyExportFailed"));
        QCOMPARE(L10n::keyName(keyAt(262)), QStringLiteral("unknownTarget"));
        // Looking up by enum value must give the same name as looking up by index.
        QCOMPARE(L10n::keyName(Key::menuBarQuit), QStringLiteral("menuBarQuit"));
    }

    // None of these inputs may resolve: lookup is case-sensitive, does no trimming, rejects empty
    // input, and does not accept a display text in place of a key name.
    void keyFromNameIsExact_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("capitalised") << QStringLiteral("HistoryPin");
        QTest::newRow("trailing blank") << QStringLiteral("historyPin ");
        QTest::newRow("leading blank") << QStringLiteral(" historyPin");
        QTest::newRow("empty") << QString();
        QTest::newRow("text not key") << QStringLiteral("Pin");
    }
    void keyFromNameIsExact()
    {
        QFETCH(QString, name);
        QVERIFY(!L10n::keyFromName(name).has_value());
        // A positive control, so that a lookup which always returns nothing cannot pass this slot.
        QCOMPARE(L10n::keyFromName(QStringLiteral("historyPin")), std::optional<Key>(Key::historyPin));
    }

    void everyTextFollowsTheStyle()
    {
        // `texts` counts every checked text, in both languages, so the total at the end proves no
        // key was skipped.
        int texts = 0;
        int ellipsisEnglish = 0;
        int ellipsisRomanian = 0;
        // Gathers the keys whose English and Romanian texts are equal. Comparing this set with a
        // fixed list makes any new untranslated Romanian text, or any new identical pair, fail the
        // test.
        QSet<QString> sameInBoth;
        for (std::size_t i = 0; i < L10n::keyCount; ++i) {
            const Key key = keyAt(i);
            const QString name = L10n::keyName(key);
            const QString en = L10n::text(key, AppLanguage::en);
            const QString ro = L10n::text(key, AppLanguage::ro);
            for (const QString &text : { en, ro }) {
                // The failure message shows "name: text", which points to the exact key and
                // language.
                const QByteArray where = (name + QLatin1String(": ") + text).toUtf8();
                QVERIFY2(!text.isEmpty(), where.constData());
                QVERIFY2(text != name, where.constData()); // a fall-back would show the name
                // Texts may carry no leading or trailing whitespace.
                QVERIFY2(text == text.trimmed(), where.constData());
                for (QChar c : text) {
                    // Plain ASCII, printable: no diacritics, no "…", no line or tab.
                    QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, where.constData());
                }
                // Texts hold no format markers, so callers join them with values by plain
                // concatenation.
                QVERIFY2(!text.contains(QLatin1Char('%')) && !text.contains(QLatin1Char('{'))
                             && !text.contains(QLatin1Char('}')),
                         where.constData());
                // Counted once per language, so a full pass adds 2 for each key.
                ++texts;
            }
            // Both languages must end in the same punctuation class: "Settings..." and "Setari..."
            // both give "...", and "Grant" and "Acorda" both give an empty string.
            QVERIFY2(closingPunctuation(en) == closingPunctuation(ro), qPrintable(name));
            // The ellipsis counts are pinned at 9 in each language, so adding or dropping a
            // closing "..." anywhere must update the test.
            ellipsisEnglish += en.endsWith(QLatin1String("...")) ? 1 : 0;
            ellipsisRomanian += ro.endsWith(QLatin1String("...")) ? 1 : 0;
            if (en == ro)
                sameInBoth.insert(name);
        }
        // Every key has both of its texts.
        QCOMPARE(texts, int(2 * L10n::keyCount));
        QCOMPARE(ellipsisEnglish, 9);
        QCOMPARE(ellipsisRomanian, 9);

        // Keys whose Romanian text is deliberately identical to English: product and engine names,
        // sound names, technical terms, and the Right Alt key.
        const QSet<QString> expectedSame = {
            "appTitle", "menuBarTitle", "dictationLiveHotkey", "commonOK", "historyBundleID",
            "historyExportTimestampLabel", "templatesPreset", "settingsGeneral", "settingsEngine",
            "settingsHotkeySection", "settingsPushToTalk", "settingsRightOption", "settingsAvatar",
            "settingsEngineWhisperCLI", "settingsWhisperSection", "settingsTransitionSoundHero",
            "settingsTransitionSoundSubmarine", "settingsTransitionSoundBlow", "settingsTransitionSoundMorse",
            "settingsTransitionSoundFunk", "settingsTransitionSoundPop", "settingsTransitionSoundBottle",
            "settingsTransitionSoundFrog", "settingsTransitionSoundPurr", "settingsTransitionSoundSosumi",
            "settingsTransitionSoundTink", "settingsTransitionSoundGlass", "settingsTransitionSoundBasso",
            "settingsTransitionSoundPing", "settingsModel", "healthBinary", "healthOllama",
            "profileAvatarSection", "profileHealthScoreTitle",
        };
        QCOMPARE(sameInBoth, expectedSame);
    }

    void closingPunctuationCounts()
    {
        // A missing QMap entry starts at 0 when incremented, so each punctuation class counts its
        // English texts with no setup.
        QMap<QString, int> counts;
        for (std::size_t i = 0; i < L10n::keyCount; ++i)
            ++counts[closingPunctuation(L10n::text(keyAt(i), AppLanguage::en))];
        // Exactly one English text ends with a question mark: historyClearAllTitle, checked
        // directly below.
        QCOMPARE(counts.value(QStringLiteral("?")), 1);
        // Two labels, the three texts of a refused private folder, each
        // followed by the folder or the command that mends it, and the one
        // an earlier dictation's message follows.
        QCOMPARE(counts.value(QStringLiteral(":")), 6);
        // "(empty transcript)", "whisper.cpp (CLI, local)", "Timeout (seconds)"; the two
        // texts that ended with "(⌥)" name the Right Alt key without a sign.
        QCOMPARE(counts.value(QStringLiteral(")")), 3);
        // No text ends with an exclamation mark or a semicolon.
        QCOMPARE(counts.value(QStringLiteral("!")), 0);
        QCOMPARE(counts.value(QStringLiteral(";")), 0);
        QCOMPARE(closingPunctuation(L10n::text(Key::historyClearAllTitle, AppLanguage::en)), QStringLiteral("?"));
        // The Romanian side of a colon ending is also checked, on the recommendations heading.
        QCOMPARE(closingPunctuation(L10n::text(Key::profileHealthRecommendations, AppLanguage::ro)),
                 QStringLiteral(":"));
    }

    void quotedTextsAreExact()
    {
        // The quotes are listed in declaration order, so they also check the keys' order.
        int checked = 0;
        // Starting at -1 lets key index 0 pass the strictly increasing check.
        int previousIndex = -1;
        for (const Quoted &quoted : quotedTexts) {
            const std::optional<Key> key = L10n::keyFromName(QString::fromLatin1(quoted.key));
            QVERIFY2(key.has_value(), quoted.key);
            // A lower index than the previous entry means the quote list, or the key declarations,
            // are out of order.
            QVERIFY2(static_cast<int>(*key) > previousIndex, quoted.key);
            previousIndex = static_cast<int>(*key);
            QCOMPARE(L10n::text(*key, AppLanguage::en), QString::fromUtf16(quoted.english));
            // Romanian is compared only when the entry quotes it.
            if (quoted.romanian)
                QCOMPARE(L10n::text(*key, AppLanguage::ro), QString::fromUtf16(quoted.romanian));
            ++checked;
        }
        QCOMPARE(checked, 262); // every key but the updates hint, whose wording is ours
    }

    // Scans every text in every language, ignoring case, for wording that names things which exist
    // only on macOS.
    void linuxWordingNamesNoMacOnlyThing()
    {
        // The escaped key sign is converted with fromUtf8, which matches the UTF-8 execution
        // character set that such literals normally use.
        const char *macOnly[] = { "Option", "\u2325", "Finder", "System Settings", "Privacy & Security",
                                  "menu bar", "menubar", "Info.plist", "SUFeedURL", "Sparkle" };
        for (std::size_t i = 0; i < L10n::keyCount; ++i) {
            for (AppLanguage language : appLanguageAllCases()) {
                const QString text = L10n::text(keyAt(i), language);
                for (const char *word : macOnly)
                    QVERIFY2(!text.contains(QString::fromUtf8(word), Qt::CaseInsensitive), qPrintable(text));
            }
        }
        // These four texts name the push-to-talk key as "Right Alt", in both languages.
        for (Key key : { Key::commandCenterDictationHint, Key::dictationLiveHotkey, Key::historyNoTranscriptionsHint,
                         Key::settingsRightOption }) {
            QVERIFY(L10n::text(key, AppLanguage::en).contains(QLatin1String("Right Alt")));
            QVERIFY(L10n::text(key, AppLanguage::ro).contains(QLatin1String("Right Alt")));
        }
        // The hotkey texts must match across languages, and both appear in the expected-same set
        // above.
        QCOMPARE(L10n::text(Key::dictationLiveHotkey, AppLanguage::ro), L10n::text(Key::dictationLiveHotkey, AppLanguage::en));
        QCOMPARE(L10n::text(Key::settingsRightOption, AppLanguage::ro), L10n::text(Key::settingsRightOption, AppLanguage::en));
    }

    // This hint is the one key missing from `quotedTexts`. It must name both environment variables
    // in every language and end with a period.
    void updatesHintNamesBothSettings()
    {
        for (AppLanguage language : appLanguageAllCases()) {
            const QString hint = L10n::text(Key::settingsUpdatesNotConfiguredHint, language);
            QVERIFY(hint.contains(QLatin1String("MURMO_UPDATE_FEED_URL")));
            QVERIFY(hint.contains(QLatin1String("MURMO_UPDATE_PUBLIC_KEY")));
            QVERIFY(hint.endsWith(QLatin1Char('.')));
        }
    }

    // The two "Preview" rows share their English text but differ in Romanian, which shows that
    // lookup goes by key and never by English text.
    void lookupExamples_data()
    {
        QTest::addColumn<Key>("key");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("romanian");
        QTest::newRow("quit") << Key::menuBarQuit << "Quit Murmo" << "Inchide Murmo";
        QTest::newRow("ok") << Key::commonOK << "OK" << "OK";
        QTest::newRow("state optimizing") << Key::stateOptimizingQuality << "Optimizing quality..."
                                          << "Optimizare calitate...";
        QTest::newRow("overlay optimizing") << Key::overlayOptimizingQuality << "Optimizing quality..."
                                            << "Optimizez calitatea...";
        QTest::newRow("templates preview") << Key::templatesPreview << "Preview" << "Previzualizare";
        QTest::newRow("sound preview button") << Key::settingsTransitionSoundPreview << "Preview"
                                              << "Previzualizeaza";
        QTest::newRow("history route") << Key::routeHistory << "History" << "Istoric";
    }
    void lookupExamples()
    {
        QFETCH(Key, key);
        QFETCH(QString, english);
        QFETCH(QString, romanian);
        QCOMPARE(L10n::text(key, AppLanguage::en), english);
        QCOMPARE(L10n::text(key, AppLanguage::ro), romanian);
    }

    // Builds tables from hand-made entries. A null pointer marks a missing text, and a key with no
    // entry falls back to its name.
    void fallsBackToEnglishThenToTheKeyName()
    {
        // Each entry lists a key, its English text and its Romanian text, and either text may be
        // nullptr.
        const L10n::Entry complete[] = {
            { Key::historyPin, u"Pin", u"Fixeaza" },
            { Key::historyUnpin, u"Unpin", nullptr },
            { Key::historyDelete, nullptr, u"Sterge" },
        };
        // The table is built from only these three entries, so any other key, such as menuBarQuit,
        // has no texts at all.
        const L10n::Table table(complete);
        QCOMPARE(table.text(Key::historyPin, AppLanguage::ro), QStringLiteral("Fixeaza"));
        QCOMPARE(table.text(Key::historyPin, AppLanguage::en), QStringLiteral("Pin"));
        // Missing in Romanian: English.
        QCOMPARE(table.text(Key::historyUnpin, AppLanguage::ro), QStringLiteral("Unpin"));
        // Missing in English only: Romanian is still what Romanian asks for, English shows the name.
        QCOMPARE(table.text(Key::historyDelete, AppLanguage::ro), QStringLiteral("Sterge"));
        // English does not fall back to Romanian: with no English text, an English lookup shows
        // the key name.
        QCOMPARE(table.text(Key::historyDelete, AppLanguage::en), QStringLiteral("historyDelete"));
        // Missing in both: the key's own name.
        QCOMPARE(table.text(Key::menuBarQuit, AppLanguage::ro), QStringLiteral("menuBarQuit"));
        QCOMPARE(table.text(Key::menuBarQuit, AppLanguage::en), QStringLiteral("menuBarQuit"));

        // An empty table falls back to the key name for every key.
        const L10n::Table empty({});
        QCOMPARE(empty.text(Key::unknownTarget, AppLanguage::en), QStringLiteral("unknownTarget"));
    }

};

// Like the labels test, this one runs without a GUI application.
QTEST_GUILESS_MAIN(TstL10nTable)
#include "tst_l10ntable.moc"
