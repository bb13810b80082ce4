; The installer's languages, included by the script in place of CMake's list
; of every language NSIS has: the programs speak Russian and English only, so
; the setup does too. NSIS takes the one of the user's UI language, else the
; first: English. Their page texts are NSIS's own (Modern UI's language files).
; UTF-8 with a byte-order mark, which makensis needs to read the Cyrillic.

  !insertmacro MUI_LANGUAGE "English"
  !insertmacro MUI_LANGUAGE "Russian"

; The texts of CMake's script that NSIS's language files do not have.
LangString QuelbrixAlreadyInstalled ${LANG_ENGLISH} "$(^Name) is already installed.$\n$\nDo you want to uninstall the old version before installing the new one?"
LangString QuelbrixAlreadyInstalled ${LANG_RUSSIAN} "$(^Name) уже установлен.$\n$\nУдалить старую версию перед установкой новой?"
LangString QuelbrixUninstallFailed ${LANG_ENGLISH} "Uninstall failed."
LangString QuelbrixUninstallFailed ${LANG_RUSSIAN} "Удаление не удалось."
