/*
 * Looks up user-facing texts in English or Romanian from one constant table whose rows must follow
 * the declaration order of L10n::Key, a rule a static_assert checks at build time. On first use
 * the rows become a Table of QStrings indexed by key, plus a list of key names taken from the
 * enumerator spellings; text() and keyName() read these, and keyFromName() inverts the names
 * through its own hash. Labels for enum values, counts and composed phrases either reuse keyed
 * texts or pick between two inline literals. English is chosen only for AppLanguage::en, and
 * Romanian for every other value.
 */
#include "settings/l10n/l10n.h"

#include <QHash>

namespace {

using Key = L10n::Key;

// One row of the text table: the key, its enumerator spelling and both texts as string literals,
// which live for the whole run, so the pointers can be stored as they are.
struct Row
{
    // Must equal the row's position; rowsFollowKeyOrder() checks this.
    Key key;
    // The key's own spelling, used by keyName() and keyFromName().
    const char *name;
    const char16_t *english;
    const char16_t *romanian;
};

// #key turns the enumerator into a string, so E(menuBarCopy, ...) stores the name "menuBarCopy"
// next to Key::menuBarCopy; a row cannot carry a name that differs from its key.
#define E(key, english, romanian) Row{ Key::key, #key, english, romanian }

// Style of the table: Romanian in plain ASCII letters, "..." and never the
// ellipsis sign, the same closing punctuation in both languages, one line,
// no placeholders (values are joined by the label functions below).
constexpr Row rows[] = {
    E(appTitle, u"Murmo Studio",
      u"Murmo Studio"),
    E(menuBarTitle, u"Murmo Flow",
      u"Murmo Flow"),
    E(menuBarStudioLauncher, u"Studio launcher",
      u"Lansator Studio"),
    E(menuBarOpenStudio, u"Open Studio",
      u"Deschide Studio"),
    E(menuBarSettings, u"Settings...",
      u"Setari..."),
    E(menuBarQuit, u"Quit Murmo",
      u"Inchide Murmo"),
    E(menuBarAccessibilityRequired, u"Accessibility Required",
      u"Accesibilitate necesara"),
    E(menuBarGrantAccessHint, u"Grant access for global hotkey.",
      u"Acorda acces pentru hotkey global."),
    E(menuBarGrant, u"Grant",
      u"Acorda"),
    E(menuBarHold, u"Hold",
      u"Tine"),
    E(menuBarToDictate, u"to dictate",
      u"pentru dictare"),
    E(menuBarLastTranscript, u"Last transcript",
      u"Ultimul transcript"),
    E(menuBarCopy, u"Copy",
      u"Copiaza"),
    E(menuBarUILanguage, u"UI language",
      u"Limba interfata"),
    E(menuBarTranscriptionLanguage, u"Transcription language",
      u"Limba transcriere"),
    E(menuBarLLMRefine, u"LLM Refine",
      u"Rafinare LLM"),
    E(menuBarCheckForUpdates, u"Check for Updates...",
      u"Verifica actualizari..."),
    E(routeCommandCenter, u"Command Center",
      u"Centru comenzi"),
    E(routeProfile, u"Profile",
      u"Profil"),
    E(routeDictationLive, u"Dictation Live",
      u"Dictare live"),
    E(routeHistory, u"History",
      u"Istoric"),
    E(routeTemplates, u"Templates",
      u"Sabloane"),
    E(routeHealth, u"Health",
      u"Diagnostic"),
    E(routeSettings, u"Settings",
      u"Setari"),
    E(commandCenterTitle, u"Command Center",
      u"Centru comenzi"),
    E(commandCenterSubtitle, u"Jump quickly between dictation, transcripts, templates, diagnostics, and settings.",
      u"Navigheaza rapid intre dictare, transcripturi, sabloane, diagnostic si setari."),
    E(commandCenterDictation, u"Dictation",
      u"Dictare"),
    E(commandCenterDictationHint, u"Use Right Alt or the button below to control recording.",
      u"Foloseste Right Alt sau butonul de mai jos pentru a controla inregistrarea."),
    E(commandCenterOpenDictationLive, u"Open Dictation Live",
      u"Deschide Dictare live"),
    E(commandCenterStartRecording, u"Start Recording",
      u"Porneste inregistrarea"),
    E(commandCenterStopTranscribe, u"Stop + Transcribe",
      u"Stop + Transcriere"),
    E(commandCenterHistory, u"History",
      u"Istoric"),
    E(commandCenterHistoryHint, u"Search, export, pin, and delete from the History workspace.",
      u"Cauta, exporta, fixeaza si sterge din spatiul Istoric."),
    E(commandCenterOpenHistory, u"Open History",
      u"Deschide Istoric"),
    E(commandCenterTemplates, u"Templates",
      u"Sabloane"),
    E(commandCenterPresetOnly, u"Preset only",
      u"Doar preset"),
    E(commandCenterTemplatesHint, u"Apply deterministic presets to a selected transcript and copy the preview output.",
      u"Aplica preseturi deterministe unui transcript selectat si copiaza output-ul din previzualizare."),
    E(commandCenterOpenTemplates, u"Open Templates",
      u"Deschide Sabloane"),
    E(commandCenterHealth, u"Health",
      u"Diagnostic"),
    E(commandCenterRuntimeChecks, u"Runtime checks",
      u"Verificari runtime"),
    E(commandCenterHealthHint, u"Verify microphone, accessibility, whisper binary, model path, and Ollama reachability.",
      u"Verifica microfonul, accesibilitatea, binarul whisper, calea modelului si conexiunea la Ollama."),
    E(commandCenterRunHealthChecks, u"Run Health Checks",
      u"Ruleaza verificarile"),
    E(commandCenterLastDestination, u"Last destination",
      u"Ultima destinatie"),
    E(commandCenterOnboardingReminderTitle, u"Finish onboarding",
      u"Finalizeaza onboardingul"),
    E(commandCenterOnboardingReminderHint, u"Complete the remaining steps to unlock a ready-to-dictate profile.",
      u"Finalizeaza pasii ramasi pentru un profil pregatit de dictare."),
    E(commandCenterOnboardingContinue, u"Continue onboarding",
      u"Continua onboardingul"),
    E(dictationLiveTitle, u"Dictation Live",
      u"Dictare live"),
    E(dictationLiveHotkey, u"Hotkey: Right Alt",
      u"Hotkey: Right Alt"),
    E(dictationLiveProcessing, u"Processing... wait for current transcription to finish.",
      u"Procesare in curs... asteapta finalizarea transcrierii."),
    E(dictationLiveLastTranscript, u"Last Transcript",
      u"Ultimul transcript"),
    E(dictationLiveCopy, u"Copy",
      u"Copiaza"),
    E(historySearchPrompt, u"Search raw or refined text",
      u"Cauta in textul brut sau rafinat"),
    E(historyExportFailed, u"Export failed",
      u"Export esuat"),
    E(commonOK, u"OK",
      u"OK"),
    E(historyClearAllTitle, u"Clear all transcription history?",
      u"Stergi tot istoricul de transcrieri?"),
    E(historyClearAllButton, u"Clear All",
      u"Sterge tot"),
    E(historyCancel, u"Cancel",
      u"Renunta"),
    E(historyClearAllMessage, u"This will permanently remove every saved transcription.",
      u"Actiunea elimina permanent toate transcrierile salvate."),
    E(historyExportSelected, u"Export Selected",
      u"Exporta selectate"),
    E(historyExportAll, u"Export All",
      u"Exporta tot"),
    E(historyDeleteSelected, u"Delete Selected",
      u"Sterge selectate"),
    E(historyNoTranscriptions, u"No transcriptions yet",
      u"Nu exista transcrieri"),
    E(historyNoResults, u"No results",
      u"Niciun rezultat"),
    E(historyNoTranscriptionsHint, u"Use Right Alt to dictate.",
      u"Foloseste Right Alt pentru dictare."),
    E(historyNoResultsHint, u"Try another search query.",
      u"Incearca alta cautare."),
    E(historyPinned, u"Pinned",
      u"Fixate"),
    E(historyRecent, u"Recent",
      u"Recente"),
    E(historyLanguagePrefix, u"Language:",
      u"Limba:"),
    E(historyRaw, u"Raw",
      u"Brut"),
    E(historyRefined, u"Refined",
      u"Rafinat"),
    E(historySelectToInspect, u"Select a transcription to inspect details.",
      u"Selecteaza o transcriere pentru detalii."),
    E(historyPreviewEmpty, u"(empty transcript)",
      u"(transcript gol)"),
    E(historyPin, u"Pin",
      u"Fixeaza"),
    E(historyUnpin, u"Unpin",
      u"Anuleaza fixarea"),
    E(historyDelete, u"Delete",
      u"Sterge"),
    E(historyExportPanelTitle, u"Export transcription history",
      u"Exporta istoricul de transcrieri"),
    E(historyPastedTo, u"Pasted to",
      u"Lipire in"),
    E(historyBundleID, u"Bundle ID",
      u"Bundle ID"),
    E(historyPasteTime, u"Paste time",
      u"Moment lipire"),
    E(historyNoPasteMetadata, u"Paste destination was not captured.",
      u"Destinatia de lipire nu a putut fi capturata."),
    E(historyAudioTitle, u"Recording Audio",
      u"Audio inregistrare"),
    E(historyAudioPlay, u"Play",
      u"Reda"),
    E(historyAudioPause, u"Pause",
      u"Pauza"),
    E(historyAudioRevealInFinder, u"Reveal in File Manager",
      u"Arata in managerul de fisiere"),
    E(historyAudioUnavailable, u"No audio recording is available for this entry.",
      u"Nu exista o inregistrare audio pentru aceasta intrare."),
    E(historyAudioMissing, u"Audio file is no longer available (it may have been cleaned by retention).",
      u"Fisierul audio nu mai este disponibil (poate a fost sters de politica de retentie)."),
    E(historyAudioPathLabel, u"File",
      u"Fisier"),
    E(historyAudioPlayFailedTitle, u"Audio playback failed",
      u"Redarea audio a esuat"),
    E(historyAudioPlayFailedMessage, u"Please try again or reveal the file in the file manager.",
      u"Incearca din nou sau deschide fisierul in managerul de fisiere."),
    E(historyExportEntryPrefix, u"Entry",
      u"Intrare"),
    E(historyExportTimestampLabel, u"Timestamp",
      u"Timestamp"),
    E(historyExportLanguageLabel, u"Language",
      u"Limba"),
    E(historyExportPasteTargetAppLabel, u"Paste Target App",
      u"Aplicatie destinatie lipire"),
    E(historyExportPasteTargetBundleIDLabel, u"Paste Target Bundle ID",
      u"Bundle ID destinatie"),
    E(historyExportPasteTimestampLabel, u"Paste Timestamp",
      u"Timestamp lipire"),
    E(historyExportRawLabel, u"Raw",
      u"Brut"),
    E(historyExportRefinedLabel, u"Refined",
      u"Rafinat"),
    E(templatesTitle, u"Templates",
      u"Sabloane"),
    E(templatesSubtitle, u"Select a transcript in History, then apply a preset template. Output remains temporary and is never saved to history.",
      u"Selecteaza un transcript din Istoric, apoi aplica un sablon preset. Rezultatul ramane temporar si nu este salvat in istoric."),
    E(templatesSelectedTranscript, u"Selected Transcript",
      u"Transcript selectat"),
    E(templatesNoTranscript, u"No transcript selected. Open the History route and select an entry to enable templates.",
      u"Niciun transcript selectat. Deschide ruta Istoric si selecteaza o intrare."),
    E(templatesPreset, u"Preset",
      u"Preset"),
    E(templatesApply, u"Apply Template",
      u"Aplica sablon"),
    E(templatesPreview, u"Preview",
      u"Previzualizare"),
    E(templatesCopyOutput, u"Copy Output",
      u"Copiaza output"),
    E(templatesApplyHint, u"Apply a preset to generate preview text.",
      u"Aplica un preset pentru a genera textul de previzualizare."),
    E(templateEmailClearTitle, u"Email Clear",
      u"Email clar"),
    E(templateEmailClearSubtitle, u"Clean text into a concise email",
      u"Curata textul intr-un email concis"),
    E(templateMeetingSummaryTitle, u"Meeting Summary",
      u"Rezumat sedinta"),
    E(templateMeetingSummarySubtitle, u"Summarize key points and next steps",
      u"Rezuma ideile cheie si pasii urmatori"),
    E(templateActionItemsTitle, u"Action Items",
      u"Pasi de actiune"),
    E(templateActionItemsSubtitle, u"Extract checklist-style actions",
      u"Extrage actiuni tip checklist"),
    E(templateCustomerReplyTitle, u"Customer Reply",
      u"Raspuns client"),
    E(templateCustomerReplySubtitle, u"Polite and structured customer response",
      u"Raspuns politicos si structurat"),
    E(settingsGeneral, u"General",
      u"General"),
    E(settingsEngine, u"Engine",
      u"Engine"),
    E(settingsRefinement, u"Refinement",
      u"Rafinare"),
    E(settingsAppearanceSection, u"Appearance",
      u"Aspect"),
    E(settingsAppearance, u"Appearance mode",
      u"Mod aspect"),
    E(settingsAppearanceSystem, u"System",
      u"Sistem"),
    E(settingsAppearanceLight, u"Light",
      u"Luminos"),
    E(settingsAppearanceDark, u"Dark",
      u"Intunecat"),
    E(settingsLanguagesSection, u"Languages",
      u"Limbi"),
    E(settingsUILanguage, u"UI language",
      u"Limba interfata"),
    E(settingsTranscriptionLanguage, u"Transcription language",
      u"Limba transcriere"),
    E(settingsHotkeySection, u"Hotkey",
      u"Hotkey"),
    E(settingsPushToTalk, u"Push-to-talk",
      u"Push-to-talk"),
    E(settingsRightOption, u"Right Alt",
      u"Right Alt"),
    E(settingsUpdatesSection, u"Updates",
      u"Actualizari"),
    E(settingsAutoCheckForUpdates, u"Automatically check for updates",
      u"Verifica automat actualizarile"),
    E(settingsCheckForUpdatesNow, u"Check for Updates Now",
      u"Verifica actualizari acum"),
    E(settingsUpdatesNotConfiguredHint, u"Set MURMO_UPDATE_FEED_URL and MURMO_UPDATE_PUBLIC_KEY when building Murmo to enable update checks.",
      u"Seteaza MURMO_UPDATE_FEED_URL si MURMO_UPDATE_PUBLIC_KEY la compilarea Murmo pentru a activa verificarea actualizarilor."),
    E(settingsProfileSection, u"Profile",
      u"Profil"),
    E(settingsProfileManagedInStudio, u"Profile customization is now managed in Studio.",
      u"Personalizarea profilului se face acum in Studio."),
    E(settingsOpenProfile, u"Open Profile",
      u"Deschide Profil"),
    E(settingsDisplayName, u"Display name",
      u"Nume afisat"),
    E(settingsDisplayNamePlaceholder, u"Your name",
      u"Numele tau"),
    E(settingsAvatar, u"Avatar",
      u"Avatar"),
    E(settingsTranscriptionEngine, u"Transcription engine",
      u"Engine transcriere"),
    E(settingsEngineWhisperCLI, u"whisper.cpp (CLI, local)",
      u"whisper.cpp (CLI, local)"),
    E(settingsWhisperSection, u"whisper.cpp",
      u"whisper.cpp"),
    E(settingsBinaryPath, u"Binary path",
      u"Cale binar"),
    E(settingsModelPath, u"Model path",
      u"Cale model"),
    E(settingsPerformanceMode, u"Performance mode",
      u"Mod performanta"),
    E(settingsPerformanceFaster, u"Faster",
      u"Mai rapid"),
    E(settingsPerformanceMaxQuality, u"Max quality",
      u"Calitate maxima"),
    E(settingsTransitionSound, u"Transition sound",
      u"Sunet tranzitie"),
    E(settingsTransitionSoundNone, u"None",
      u"Fara sunet"),
    E(settingsTransitionSoundHero, u"Hero",
      u"Hero"),
    E(settingsTransitionSoundSubmarine, u"Submarine",
      u"Submarine"),
    E(settingsTransitionSoundBlow, u"Blow",
      u"Blow"),
    E(settingsTransitionSoundMorse, u"Morse",
      u"Morse"),
    E(settingsTransitionSoundFunk, u"Funk",
      u"Funk"),
    E(settingsTransitionSoundPop, u"Pop",
      u"Pop"),
    E(settingsTransitionSoundBottle, u"Bottle",
      u"Bottle"),
    E(settingsTransitionSoundFrog, u"Frog",
      u"Frog"),
    E(settingsTransitionSoundPurr, u"Purr",
      u"Purr"),
    E(settingsTransitionSoundSosumi, u"Sosumi",
      u"Sosumi"),
    E(settingsTransitionSoundTink, u"Tink",
      u"Tink"),
    E(settingsTransitionSoundGlass, u"Glass",
      u"Glass"),
    E(settingsTransitionSoundBasso, u"Basso",
      u"Basso"),
    E(settingsTransitionSoundPing, u"Ping",
      u"Ping"),
    E(settingsTransitionSoundVolume, u"Processing volume",
      u"Volum procesare"),
    E(settingsTransitionSoundPreviewVolume, u"Preview volume",
      u"Volum previzualizare"),
    E(settingsTransitionSoundPreview, u"Preview",
      u"Previzualizeaza"),
    E(settingsLLMSection, u"LLM Refinement",
      u"Rafinare LLM"),
    E(settingsEnableRefinement, u"Enable text refinement",
      u"Activeaza rafinarea textului"),
    E(settingsOllamaEndpoint, u"Ollama endpoint",
      u"Endpoint Ollama"),
    E(settingsModel, u"Model",
      u"Model"),
    E(settingsTimeoutSeconds, u"Timeout (seconds)",
      u"Timeout (secunde)"),
    E(settingsSystemPrompt, u"System Prompt",
      u"Prompt de sistem"),
    E(settingsResetToDefault, u"Reset to Default",
      u"Reseteaza la implicit"),
    E(settingsSystemPromptHint, u"Controls how the LLM cleans up your dictated text. Add tone rules, domain-specific terms, or few-shot examples.",
      u"Controleaza cum curata LLM-ul textul dictat. Adauga reguli de ton, termeni de domeniu sau exemple few-shot."),
    E(healthTitle, u"Health",
      u"Diagnostic"),
    E(healthSubtitle, u"Live readiness checks for permissions and local runtime dependencies.",
      u"Verificari live de readiness pentru permisiuni si dependentele runtime locale."),
    E(healthRunChecksAgain, u"Run Checks Again",
      u"Ruleaza din nou verificarile"),
    E(healthChecking, u"Checking...",
      u"Se verifica..."),
    E(healthMicrophone, u"Microphone",
      u"Microfon"),
    E(healthAccessibility, u"Accessibility",
      u"Accesibilitate"),
    E(healthBinary, u"whisper-cli",
      u"whisper-cli"),
    E(healthModel, u"Whisper model",
      u"Model Whisper"),
    E(healthOllama, u"Ollama",
      u"Ollama"),
    E(healthGranted, u"Granted",
      u"Acordat"),
    E(healthReadyRecording, u"Ready for recording.",
      u"Pregatit pentru inregistrare."),
    E(healthPermissionNotRequested, u"Permission not requested",
      u"Permisiune nesolicitata"),
    E(healthStartToPrompt, u"Start dictation once to trigger the permission prompt.",
      u"Porneste dictarea o data pentru a afisa promptul de permisiune."),
    E(healthAccessDenied, u"Access denied",
      u"Acces respins"),
    E(healthEnableMicHint, u"Enable microphone access for Murmo in your desktop's sound settings.",
      u"Permite accesul la microfon pentru Murmo in setarile de sunet ale desktopului."),
    E(healthUnknownStatus, u"Unknown status",
      u"Status necunoscut"),
    E(healthRecheckPermissions, u"Re-check permissions in your desktop's settings.",
      u"Verifica din nou permisiunile in setarile desktopului."),
    E(healthAccessibilityGrantedHint, u"Global hotkey and system paste are available.",
      u"Hotkey-ul global si sistemul de paste sunt disponibile."),
    E(healthAccessibilityMissing, u"Access missing",
      u"Lipseste accesul"),
    E(healthGrantAccessibilityHint, u"Grant accessibility access by running Murmo in an X11 session.",
      u"Acorda accesibilitate pornind Murmo intr-o sesiune X11."),
    E(healthBinaryFound, u"Binary found",
      u"Binar gasit"),
    E(healthBinaryMissing, u"Binary missing or not executable",
      u"Binar lipsa sau neexecutabil"),
    E(healthBinaryMissingHint, u"Update path in Settings > Engine.",
      u"Actualizeaza calea in Setari > Engine."),
    E(healthModelFound, u"Model found",
      u"Model gasit"),
    E(healthModelMissing, u"Model file missing",
      u"Fisier model lipsa"),
    E(healthModelMissingHint, u"Install or select a valid model file path in Settings > Engine.",
      u"Instaleaza sau selecteaza o cale valida in Setari > Engine."),
    E(healthOllamaDisabled, u"Disabled",
      u"Dezactivat"),
    E(healthOllamaDisabledHint, u"Enable refinement in Settings to require Ollama health checks.",
      u"Activeaza rafinarea in Setari pentru a cere verificarile Ollama."),
    E(healthInvalidEndpoint, u"Invalid endpoint URL",
      u"URL endpoint invalid"),
    E(healthInvalidEndpointHint, u"Enter a valid URL in Settings > Refinement.",
      u"Introdu un URL valid in Setari > Rafinare."),
    E(healthReachable, u"Reachable",
      u"Accesibil"),
    E(healthUnreachable, u"Unreachable",
      u"Inaccesibil"),
    E(healthUnreachableHint, u"Ensure Ollama is running and endpoint/model are correct.",
      u"Asigura-te ca Ollama ruleaza si endpoint/model sunt corecte."),
    E(profileTitle, u"Profile",
      u"Profil"),
    E(profileSubtitle, u"Customize identity, review readiness, and complete onboarding when convenient.",
      u"Personalizeaza identitatea, vezi readiness-ul si finalizeaza onboardingul cand vrei."),
    E(profileResumeOnboarding, u"Resume onboarding",
      u"Reia onboardingul"),
    E(profileIdentitySection, u"Identity",
      u"Identitate"),
    E(profileIdentityHint, u"Display name updates instantly across Command Center and the tray menu.",
      u"Numele se actualizeaza instant in Command Center si meniul din tray."),
    E(profileAvatarSection, u"Avatar",
      u"Avatar"),
    E(profileAvatarHint, u"Upload an image (max 10MB) or choose a preset icon fallback.",
      u"Incarca o imagine (maxim 10MB) sau foloseste un preset."),
    E(profileUploadAvatar, u"Upload avatar",
      u"Incarca avatar"),
    E(profileRemoveAvatar, u"Remove avatar",
      u"Sterge avatar"),
    E(profileAvatarErrorTitle, u"Avatar update failed",
      u"Actualizarea avatarului a esuat"),
    E(profileAvatarErrorGeneric, u"Could not update the avatar. Please try again.",
      u"Avatarul nu a putut fi actualizat. Incearca din nou."),
    E(profileAvatarErrorUnsupportedType, u"Only image files are supported.",
      u"Sunt acceptate doar fisiere imagine."),
    E(profileAvatarErrorTooLarge, u"This file is too large. Choose an image under 10MB.",
      u"Fisierul este prea mare. Alege o imagine sub 10MB."),
    E(profileAvatarErrorDecodeFailed, u"The selected image could not be processed.",
      u"Imaginea selectata nu a putut fi procesata."),
    E(profileAvatarErrorWriteFailed, u"Murmo could not save the selected avatar.",
      u"Murmo nu a putut salva avatarul selectat."),
    E(profileChecklistTitle, u"Onboarding checklist",
      u"Checklist onboarding"),
    E(profileHealthScoreTitle, u"Profile Health Score",
      u"Profile Health Score"),
    E(profileHealthRecommendations, u"Recommended next actions:",
      u"Actiuni recomandate:"),
    E(profileHealthReadyMessage, u"Everything looks ready. You can dictate confidently.",
      u"Totul este pregatit. Poti dicta fara griji."),
    E(profileRecommendationDisplayName, u"Set a personalized display name.",
      u"Seteaza un nume afisat personalizat."),
    E(profileRecommendationAvatar, u"Pick a custom avatar or a non-default preset.",
      u"Alege un avatar custom sau un preset diferit de cel implicit."),
    E(profileRecommendationMicrophone, u"Grant microphone access.",
      u"Acorda acces la microfon."),
    E(profileRecommendationAccessibility, u"Grant accessibility access.",
      u"Acorda accesibilitate."),
    E(profileRecommendationDictation, u"Complete one successful dictation test.",
      u"Finalizeaza un test de dictare reusit."),
    E(onboardingTitle, u"Welcome to Murmo",
      u"Bine ai venit in Murmo"),
    E(onboardingSubtitle, u"A quick guided setup to get your profile and dictation flow ready.",
      u"Un setup ghidat rapid pentru profil si primul flux complet de dictare."),
    E(onboardingSkip, u"Skip for now",
      u"Sari momentan"),
    E(onboardingBack, u"Back",
      u"Inapoi"),
    E(onboardingContinue, u"Continue",
      u"Continua"),
    E(onboardingFinish, u"Finish onboarding",
      u"Finalizeaza onboardingul"),
    E(onboardingStepProfileTitle, u"Profile",
      u"Profil"),
    E(onboardingStepProfileHint, u"Choose how your profile appears across Murmo.",
      u"Alege cum apare profilul tau in Murmo."),
    E(onboardingStepPermissionsTitle, u"Permissions",
      u"Permisiuni"),
    E(onboardingStepPermissionsHint, u"Grant the local permissions required for a smooth dictation flow.",
      u"Acorda permisiunile locale necesare pentru dictare fluida."),
    E(onboardingStepDictationTitle, u"Dictation Test",
      u"Test dictare"),
    E(onboardingStepDictationHint, u"Run one short dictation to confirm your setup end to end.",
      u"Ruleaza o dictare scurta pentru verificarea completa a setup-ului."),
    E(onboardingGrantMicrophone, u"Grant microphone",
      u"Acorda microfon"),
    E(onboardingGrantAccessibility, u"Grant accessibility",
      u"Acorda accesibilitate"),
    E(onboardingDictationDone, u"Dictation test completed.",
      u"Testul de dictare este complet."),
    E(onboardingDictationPending, u"Record and transcribe once to complete this step.",
      u"Inregistreaza si transcrie o data pentru a finaliza pasul."),
    E(stateReady, u"Ready",
      u"Gata"),
    E(stateRecording, u"Recording",
      u"Inregistrare"),
    E(stateTranscribing, u"Transcribing",
      u"Transcriere"),
    E(stateOptimizingQuality, u"Optimizing quality...",
      u"Optimizare calitate..."),
    E(stateRefining, u"Refining",
      u"Rafinare"),
    E(statePasting, u"Pasting",
      u"Lipire"),
    E(stateDone, u"Done",
      u"Finalizat"),
    E(stateError, u"Error",
      u"Eroare"),
    E(stateMicDenied, u"Microphone access denied",
      u"Accesul la microfon este refuzat"),
    E(stateRecordingStartFailed, u"Could not start microphone recording.",
      u"Nu s-a putut porni inregistrarea microfonului."),
    E(overlayListening, u"Listening...",
      u"Ascult..."),
    E(overlayTranscribing, u"Transcribing...",
      u"Transcriu..."),
    E(overlayOptimizingQuality, u"Optimizing quality...",
      u"Optimizez calitatea..."),
    E(overlayRefining, u"Refining...",
      u"Rafinez..."),
    E(overlayPasting, u"Pasting...",
      u"Lipesc..."),
    E(overlayDone, u"Done",
      u"Finalizat"),
    E(unknownTarget, u"Unknown target",
      u"Destinatie necunoscuta"),

    // Texts of Murmo on Linux beyond the table above, in the order of their keys.

    // Profile page and onboarding wizard.
    E(profileAvatarFileFilter, u"Images",
      u"Imagini"),
    E(profileAvatarErrorUnreadableImageType, u"Murmo cannot read this kind of picture here. Choose a PNG, JPEG or WebP picture.",
      u"Murmo nu poate citi acest tip de imagine aici. Alege o imagine PNG, JPEG sau WebP."),
    E(profileAvatarErrorUnreadableFile, u"Murmo could not read the selected file.",
      u"Murmo nu a putut citi fisierul selectat."),
    E(profileAvatarErrorDamagedImage, u"The selected picture is damaged or incomplete. Your avatar stays as it was.",
      u"Imaginea selectata este deteriorata sau incompleta. Avatarul ramane cel de pana acum."),
    E(onboardingMicrophoneMissingHint,
      u"No microphone input was found. Connect one or choose a default input in your sound settings, then press Grant microphone.",
      u"Nu a fost gasit niciun microfon. Conecteaza unul sau alege o intrare implicita in setarile de sunet, apoi apasa Acorda microfon."),
    E(onboardingAccessibilityWaylandHint,
      u"This is a Wayland session: it does not let Murmo watch Right Alt or paste for you. Log in to an X11 session to use them, or skip for now.",
      u"Aceasta este o sesiune Wayland: nu permite ca Murmo sa urmareasca Right Alt sau sa lipeasca textul. Intra intr-o sesiune X11 pentru ele sau sari momentan."),
    E(onboardingAccessibilityNoDisplayHint,
      u"Murmo is not running on an X11 display, so the Right Alt key and automatic paste are unavailable. Start it in an X11 session, or skip for now.",
      u"Murmo nu ruleaza pe un ecran X11, asa ca tasta Right Alt si lipirea automata nu sunt disponibile. Porneste-l intr-o sesiune X11 sau sari momentan."),
    E(onboardingAccessibilityExtensionsHint,
      u"This X server lacks XInput2 or XTest, which the Right Alt key and automatic paste need. Use an X server that offers both, or skip for now.",
      u"Acest server X nu ofera XInput2 sau XTest, necesare pentru tasta Right Alt si lipirea automata. Foloseste un server X care le ofera pe amandoua sau sari momentan."),
    E(onboardingDictationEarlierHint,
      u"Your history already holds dictations; this step asks for one made now, to check the current setup.",
      u"Istoricul are deja dictari; acest pas cere una facuta acum, pentru a verifica setup-ul actual."),

    // Dictation: what the user learns of a dictation beyond its state.
    E(stateRecordingCut, u"The audio server stopped during the recording: part of what you said may be missing.",
      u"Serverul audio s-a oprit in timpul inregistrarii: o parte din ce ai spus poate lipsi."),

    // App shell: what a check for updates found.
    E(shellUpdateUpToDate, u"Murmo is up to date.",
      u"Murmo este la zi."),
    E(shellUpdateAvailable, u"A newer version of Murmo is available.",
      u"Este disponibila o versiune mai noua a Murmo."),
    E(shellUpdateCheckFailed, u"Could not check for updates.",
      u"Nu s-a putut verifica daca exista actualizari."),
    E(shellUpdateInstalledVersion, u"Installed version",
      u"Versiunea instalata"),
    E(shellUpdateNewestVersion, u"Newest version",
      u"Cea mai noua versiune"),

    // Dictation.
    E(dictationPrivateFolderWritableByOthers,
      u"Other users can change Murmo's private folder, so Murmo does not use it:",
      u"Alti utilizatori pot modifica dosarul privat al lui Murmo, asa ca Murmo nu il foloseste:"),
    E(dictationPrivateFolderOwnedByAnotherUser,
      u"Murmo's private folder belongs to another user, so Murmo does not use it:",
      u"Dosarul privat al lui Murmo apartine altui utilizator, asa ca Murmo nu il foloseste:"),
    E(dictationPrivateFolderMend, u"Make it yours alone with this command, then dictate again:",
      u"Fa-l doar al tau cu aceasta comanda, apoi dicteaza din nou:"),

    // Dictation: a transcript that did not go into the application.
    E(dictationNotPastedOnClipboard, u"Not pasted. The text is on the clipboard and in History.",
      u"Nu a fost lipit. Textul este in clipboard si in Istoric."),
    E(dictationNotPastedClipboardTaken, u"Not pasted: another program took the clipboard. The text is in History.",
      u"Nu a fost lipit: alt program a preluat clipboardul. Textul este in Istoric."),
    E(dictationNotPastedUnread,
      u"The application did not ask Murmo for the text, so it may not have been pasted. The text is in History.",
      u"Aplicatia nu i-a cerut textul lui Murmo, asa ca este posibil sa nu fi fost lipit. Textul este in Istoric."),
    E(dictationEarlierOutcome, u"Earlier dictation:",
      u"Dictarea anterioara:"),

    // Dictation: a press the microphone cannot record.
    E(stateSoundServerAway,
      u"The sound server is not running, so nothing can be recorded. Murmo reconnects by itself as soon as it is back; then dictate again.",
      u"Serverul de sunet nu ruleaza, asa ca nu se poate inregistra nimic. Murmo se reconecteaza singur imediat ce revine; apoi dicteaza din nou."),

    // Dictation: Right Alt not heard (its watch is not in place yet, or lost the X server).
    E(stateKeyNotHeard, u"Key not heard",
      u"Tasta neauzita"),
    E(stateKeyNotHeardReconnecting,
      u"Murmo is connecting to the desktop to hear Right Alt. Until then, start and stop dictation in the Studio.",
      u"Murmo se conecteaza la desktop ca sa auda Right Alt. Pana atunci, porneste si opreste dictarea din Studio."),
    E(stateKeyReleaseUnseen,
      u"Murmo stopped hearing Right Alt while you held it, so the recording ended at that moment.",
      u"Murmo nu a mai auzit Right Alt cat timp il tineai apasat, asa ca inregistrarea s-a incheiat in acel moment."),

    // Studio pages: command center, dictation live and health.
    E(healthOllamaModelMissing, u"Model not installed",
      u"Model neinstalat"),
    E(healthOllamaModelMissingHint, u"Ollama answers, but the model set in Settings > Refinement is not installed there: install it with \"ollama pull\" or choose another one.",
      u"Ollama raspunde, dar modelul ales in Setari > Rafinare nu este instalat acolo: instaleaza-l cu \"ollama pull\" sau alege altul."),
    E(healthEndpointCredentialsHint, u"Remove the user name and password from the endpoint in Settings > Refinement: Murmo does not send them.",
      u"Sterge numele de utilizator si parola din endpoint in Setari > Rafinare: Murmo nu le trimite."),
    E(healthMicrophoneMissing, u"No microphone connected or selected",
      u"Niciun microfon conectat sau selectat"),
    E(healthMicrophoneMissingHint, u"Connect a microphone, or choose one as the default input in your desktop's sound settings (or in pavucontrol).",
      u"Conecteaza un microfon sau alege-l ca intrare implicita in setarile de sunet ale desktopului (sau in pavucontrol)."),

    // Settings page.
    E(settingsTimeoutUsedAs, u"Used as 1 second: a timeout must be above 0.",
      u"Se foloseste 1 secunda: timeout-ul trebuie sa fie peste 0."),
    E(settingsTimeoutUsedAsLongest, u"Used as 600 seconds: Murmo waits at most 10 minutes for Ollama.",
      u"Se folosesc 600 de secunde: Murmo asteapta Ollama cel mult 10 minute."),
    E(settingsEndpointNotAUrl,
      u"Not used: this is not a valid address, so the built-in rules clean up dictations.",
      u"Nu este folosit: nu este o adresa valida, asa ca regulile integrate curata dictarile."),
    E(settingsEndpointUnsupportedScheme,
      u"Not used: the address must start with http:// or https://, so the built-in rules clean up dictations.",
      u"Nu este folosit: adresa trebuie sa inceapa cu http:// sau https://, asa ca regulile integrate curata dictarile."),
    E(settingsEndpointNoHost,
      u"Not used: the address names no server, so the built-in rules clean up dictations.",
      u"Nu este folosit: adresa nu numeste niciun server, asa ca regulile integrate curata dictarile."),
    E(settingsEndpointHasUserInfo,
      u"Not used: the address holds a user name or password, which Murmo never sends, so the built-in rules clean up dictations.",
      u"Nu este folosit: adresa contine un nume de utilizator sau o parola, pe care Murmo nu le trimite niciodata, asa ca regulile integrate curata dictarile."),
    E(settingsEndpointUnencrypted,
      u"Plain http to another computer: your transcripts would travel over the network unencrypted. Use https, or a server on this computer.",
      u"http simplu catre alt calculator: transcrierile tale ar circula prin retea necriptate. Foloseste https sau un server pe acest calculator."),
    E(settingsPathEmpty, u"No path set.",
      u"Nicio cale setata."),
    E(settingsPathMissing, u"Nothing exists at this path.",
      u"Nu exista nimic la aceasta cale."),
    E(settingsPathNotAFile, u"This is not a regular file.",
      u"Acesta nu este un fisier obisnuit."),
    E(settingsPathNotExecutable, u"This file is not executable.",
      u"Acest fisier nu este executabil."),
    E(settingsPathExecutable, u"Executable file found.",
      u"Fisier executabil gasit."),
    E(settingsPathFileFound, u"File found.",
      u"Fisier gasit."),

    // History page
    E(historySelectDisplayed, u"Select all shown",
      u"Selecteaza tot ce se vede"),
    E(historyRevealFailed, u"No file manager answered and the folder could not be opened. It is at the path below.",
      u"Niciun manager de fisiere nu a raspuns si folderul nu a putut fi deschis. Se afla la calea de mai jos."),
};

#undef E

// Checks at compile time that there are exactly keyCount rows, that row i holds the key whose
// value is i, and that neither text pointer is null.
constexpr bool rowsFollowKeyOrder()
{
    // A key without a row, or an extra row, fails here before the order is checked.
    if (std::size(rows) != L10n::keyCount)
        return false;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // A row placed out of declaration order fails here: a row for key 5 sitting at position 4
        // compares 5 with 4.
        if (static_cast<std::size_t>(rows[i].key) != i || !rows[i].english || !rows[i].romanian)
            return false;
    }
    return true;
}
// Because this holds, code below can index rows by key value without searching.
static_assert(rowsFollowKeyOrder(), "one row per key, in the order the keys are declared");

std::size_t indexOf(Key key)
{
    // The enumerator's value is its row index; callers compare the result with keyCount before
    // indexing.
    return static_cast<std::size_t>(key);
}

const L10n::Table &productTable()
{
    // Function-local statics are built exactly once, also under concurrent first calls.
    static const L10n::Table table = [] {
        // Rows are copied into Entry values in key order; the Table places each entry by its key,
        // not by its position.
        std::array<L10n::Entry, L10n::keyCount> entries{};
        for (std::size_t i = 0; i < L10n::keyCount; ++i)
            entries[i] = { rows[i].key, rows[i].english, rows[i].romanian };
        return L10n::Table(entries);
    }();
    return table;
}

// Enumerator spellings as QStrings indexed by key, converted once so keyName() returns a stored
// string instead of converting on each call.
const std::array<QString, L10n::keyCount> &keyNames()
{
    // Built on the first call, like the table above.
    static const std::array<QString, L10n::keyCount> names = [] {
        std::array<QString, L10n::keyCount> result;
        for (std::size_t i = 0; i < L10n::keyCount; ++i)
            result[i] = QString::fromLatin1(rows[i].name);
        return result;
    }();
    return names;
}

bool isEnglish(AppLanguage language)
{
    // Only en counts as English; every other value reads the Romanian text.
    return language == AppLanguage::en;
}

QString pick(AppLanguage language, const char16_t *english, const char16_t *romanian)
{
    // Converts whichever literal is chosen on every call; these inline pairs have no cached copy
    // and no key name to fall back to.
    return QString::fromUtf16(isEnglish(language) ? english : romanian);
}

} // namespace

L10n::Table::Table(std::span<const Entry> entries)
{
    // Entries are placed by key index, so their order does not matter; a later entry for the same
    // key with a non-null text replaces the earlier one.
    for (const Entry &entry : entries) {
        const std::size_t index = indexOf(entry.key);
        // An entry whose key maps past the last index is skipped instead of being written out of
        // bounds.
        if (index >= keyCount)
            continue;
        // A null pointer leaves that language's slot unset, which text() reads as absent and falls
        // back from.
        if (entry.english)
            m_english[index] = QString::fromUtf16(entry.english);
        if (entry.romanian)
            m_romanian[index] = QString::fromUtf16(entry.romanian);
    }
}

QString L10n::Table::text(Key key, AppLanguage language) const
{
    const std::size_t index = indexOf(key);
    // A key value outside the declared range gets a null string instead of an out-of-bounds read.
    if (index >= keyCount)
        return QString();
    // The asked language is tried first, then English, then the key name. Example: with no
    // Romanian entry, asking ro for menuBarCopy gives "Copy"; with neither text it gives
    // "menuBarCopy".
    const QString &asked = isEnglish(language) ? m_english[index] : m_romanian[index];
    // isNull() separates "never set" from any set text, so only a slot without an entry falls
    // back.
    if (!asked.isNull())
        return asked;
    if (!m_english[index].isNull())
        return m_english[index];
    // With both texts absent the interface shows the key's spelling, so the gap stays visible.
    return keyName(key);
}

QString L10n::text(Key key, AppLanguage language)
{
    // The product table is built on demand, so this can be the first lookup of the run.
    return productTable().text(key, language);
}

QString L10n::keyName(Key key)
{
    const std::size_t index = indexOf(key);
    // Out-of-range keys get a null string instead of an index past the name list.
    return index < keyCount ? keyNames()[index] : QString();
}

// Inverse of keyName(): keyFromName(keyName(k)) gives back k for every declared key.
std::optional<L10n::Key> L10n::keyFromName(const QString &name)
{
    // Built once from the rows; names are distinct because they are the spellings of distinct
    // enumerators.
    static const QHash<QString, Key> byName = [] {
        QHash<QString, Key> result;
        // Reserving keyCount slots lets the hash be filled without growing.
        result.reserve(keyCount);
        for (const Row &row : rows)
            result.insert(QString::fromLatin1(row.name), row.key);
        return result;
    }();
    // The match is exact and case-sensitive: "menuBarCopy" is found, "menubarcopy" is not.
    const auto it = byName.constFind(name);
    // An unknown name is reported as nullopt rather than mapped to some default key.
    if (it == byName.constEnd())
        return std::nullopt;
    return *it;
}

QString L10n::appLanguageName(AppLanguage value, AppLanguage language)
{
    // Names a language in the display language: value ro shown in en gives "Romanian", value en
    // shown in ro gives "Engleza".
    switch (value) {
    case AppLanguage::en: return pick(language, u"English", u"Engleza");
    case AppLanguage::ro: return pick(language, u"Romanian", u"Romana");
    }
    // Reached only for a value outside the listed enumerators; rawValue() decides the text then.
    return rawValue(value);
}

QString L10n::appAppearanceName(AppAppearance value, AppLanguage language)
{
    // Reuses the Settings keys, so the label matches the option shown on the Settings page in
    // either language.
    switch (value) {
    case AppAppearance::system: return text(Key::settingsAppearanceSystem, language);
    case AppAppearance::light: return text(Key::settingsAppearanceLight, language);
    case AppAppearance::dark: return text(Key::settingsAppearanceDark, language);
    }
    // Reached only for a value outside the three cases above; rawValue() decides the text then.
    return rawValue(value);
}

QString L10n::performanceModeName(DictationPerformanceMode value, AppLanguage language)
{
    // Same keyed texts the Settings page uses for the two modes.
    switch (value) {
    case DictationPerformanceMode::faster: return text(Key::settingsPerformanceFaster, language);
    case DictationPerformanceMode::maxQuality: return text(Key::settingsPerformanceMaxQuality, language);
    }
    return rawValue(value);
}

// A single engine exists, so every valid value maps to the same Settings key.
QString L10n::transcriptionEngineName(TranscriptionEngineOption value, AppLanguage language)
{
    switch (value) {
    case TranscriptionEngineOption::whisperCLI: return text(Key::settingsEngineWhisperCLI, language);
    }
    return rawValue(value);
}

QString L10n::transitionSoundName(ProcessingTransitionSound value, AppLanguage language)
{
    // By name: the keys are declared in another order than the sounds.
    using S = ProcessingTransitionSound;
    // Each enumerator names its own key; a sound without a case here reaches rawValue() after the
    // switch.
    switch (value) {
    case S::none: return text(Key::settingsTransitionSoundNone, language);
    case S::funk: return text(Key::settingsTransitionSoundFunk, language);
    case S::submarine: return text(Key::settingsTransitionSoundSubmarine, language);
    case S::blow: return text(Key::settingsTransitionSoundBlow, language);
    case S::morse: return text(Key::settingsTransitionSoundMorse, language);
    case S::pop: return text(Key::settingsTransitionSoundPop, language);
    case S::bottle: return text(Key::settingsTransitionSoundBottle, language);
    case S::frog: return text(Key::settingsTransitionSoundFrog, language);
    case S::purr: return text(Key::settingsTransitionSoundPurr, language);
    case S::sosumi: return text(Key::settingsTransitionSoundSosumi, language);
    case S::tink: return text(Key::settingsTransitionSoundTink, language);
    case S::hero: return text(Key::settingsTransitionSoundHero, language);
    case S::glass: return text(Key::settingsTransitionSoundGlass, language);
    case S::basso: return text(Key::settingsTransitionSoundBasso, language);
    case S::ping: return text(Key::settingsTransitionSoundPing, language);
    }
    return rawValue(value);
}

QString L10n::transcriptionLanguageName(const QString &code, AppLanguage language)
{
    // Literal triples: a code as stored in settings and its name in each language.
    struct Name
    {
        const char16_t *code;
        const char16_t *english;
        const char16_t *romanian;
    };
    // Eight fixed codes, searched from the start; the list is short, so a linear search is enough.
    static constexpr Name names[] = {
        { u"ro", u"Romanian", u"Romana" },    { u"en", u"English", u"Engleza" },
        { u"auto", u"Auto-detect", u"Auto-detect" }, { u"es", u"Spanish", u"Spaniola" },
        { u"fr", u"French", u"Franceza" },    { u"de", u"German", u"Germana" },
        { u"it", u"Italian", u"Italiana" },   { u"pt", u"Portuguese", u"Portugheza" },
    };
    for (const Name &name : names) {
        // Exact, case-sensitive match: "de" gives "German" in en and "Germana" in ro, while "DE"
        // matches no entry.
        if (code == QStringView(name.code))
            return pick(language, name.english, name.romanian);
    }
    // An unknown code is shown uppercased and is the same in both languages, e.g. "nl" becomes
    // "NL".
    return code.toUpper();
}

QString L10n::profileAvatarName(ProfileAvatarPreset value, AppLanguage language)
{
    // Inline pairs instead of keyed texts, so these names have no key name and cannot be looked up
    // by keyFromName().
    switch (value) {
    case ProfileAvatarPreset::person: return pick(language, u"Default", u"Standard");
    case ProfileAvatarPreset::work: return pick(language, u"Work", u"Office");
    case ProfileAvatarPreset::spark: return pick(language, u"Creative", u"Creativ");
    case ProfileAvatarPreset::voice: return pick(language, u"Voice", u"Dictare");
    }
    // Reached only for a value outside the four presets; rawValue() decides the text then.
    return rawValue(value);
}

QString L10n::historyCount(qint64 count, AppLanguage)
{
    // The language is not consulted: 42 gives "42 total" in either language.
    return QString::number(count) + QLatin1String(" total");
}

QString L10n::selectedCount(qint64 count, AppLanguage language)
{
    // Number first, then a word per language: 3 gives "3 selected" in en and "3 selectate" in ro.
    return QString::number(count) + QLatin1String(isEnglish(language) ? " selected" : " selectate");
}

QString L10n::pinnedCount(qint64 count, AppLanguage language)
{
    // Label, number and a closing period: 5 in en gives "Pinned: 5.", in ro "Fixate: 5.".
    return QLatin1String(isEnglish(language) ? "Pinned: " : "Fixate: ") + QString::number(count)
        + QLatin1Char('.');
}

QString L10n::onboardingProgress(qint64 completed, qint64 total, AppLanguage language)
{
    // No check ties completed to total; 2 of 5 in en gives "Progress: 2/5", and 6 of 5 would print
    // "6/5".
    return QLatin1String(isEnglish(language) ? "Progress: " : "Progres: ") + QString::number(completed)
        + QLatin1Char('/') + QString::number(total);
}

QString L10n::languageLabel(const QString &code, AppLanguage language)
{
    // Takes the prefix text from the table and shows the raw code uppercased, not its translated
    // name: "de" in en gives "Language: DE".
    return text(Key::historyLanguagePrefix, language) + QLatin1Char(' ') + code.toUpper();
}

QString L10n::copyTitle(const QString &what, AppLanguage language)
{
    // Only the verb is translated; what is appended exactly as passed, so the caller supplies it
    // already in the right language.
    return QLatin1String(isEnglish(language) ? "Copy " : "Copiaza ") + what;
}

QString L10n::pasteTargetLabel(const std::optional<QString> &app, AppLanguage language)
{
    // A missing or empty application name both fall back to the translated "Unknown target".
    const QString name = app && !app->isEmpty() ? *app : text(Key::unknownTarget, language);
    // Example: app "Editor" in en gives "Pasted to: Editor"; with no app, "Pasted to: Unknown
    // target".
    return text(Key::historyPastedTo, language) + QLatin1String(": ") + name;
}

QString L10n::dictationStateLabel(const DictationState &state, AppLanguage language)
{
    using K = DictationState::Kind;
    // Maps each state kind to one keyed text; only idle also looks at the state's message.
    switch (state.kind()) {
    // An idle state carrying a message is shown as "Key not heard" instead of "Ready"; an empty
    // message means plain readiness.
    case K::idle: return text(state.message().isEmpty() ? Key::stateReady : Key::stateKeyNotHeard, language);
    case K::recording: return text(Key::stateRecording, language);
    case K::transcribing: return text(Key::stateTranscribing, language);
    case K::optimizingQuality: return text(Key::stateOptimizingQuality, language);
    case K::refining: return text(Key::stateRefining, language);
    case K::pasting: return text(Key::statePasting, language);
    case K::done: return text(Key::stateDone, language);
    case K::error: return text(Key::stateError, language);
    }
    // Reached only for a kind outside the listed cases; it is shown as an error instead of a blank
    // label.
    return text(Key::stateError, language);
}
