; The Windows installer: makensis -DVERSION=x.y.z -DSTAGE=folder -DOUTFILE=setup.exe quorvel.nsi
; STAGE holds the programs with every DLL and Qt plugin they load, as the portable zip does.
; Installed for all users under Program Files, listed in "Apps" with its uninstaller; "/S"
; installs and uninstalls without a word. The uninstaller removes only what was installed:
; the settings in %LOCALAPPDATA%\Quorvel and the converted photos stay.

; A 64-bit installer, as the programs are: it runs where they run (and under a 64-bit Wine).
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

!ifndef VERSION
  !error "VERSION must be given"
!endif
!ifndef STAGE
  !error "STAGE must be given"
!endif
!ifndef OUTFILE
  !define OUTFILE "Quorvel-${VERSION}-setup.exe"
!endif

!define APP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel"
!define APP_EXE "quorvel.exe"

Name "Quorvel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quorvel"
InstallDirRegKey HKLM "Software\Quorvel" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
BrandingText "Quorvel ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Quorvel"
VIAddVersionKey "FileDescription" "Quorvel installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Quorvel developers"
VIAddVersionKey "LegalCopyright" "Quorvel developers"

!define MUI_ICON "${STAGE}\Quorvel.ico"
!define MUI_UNICON "${STAGE}\Quorvel.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start Quorvel"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Quorvel needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ; Shortcuts for every user of the machine, as the programs are installed for all.
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; "Open with Quorvel" for one image type.
!macro OpenWith EXT
  WriteRegStr HKLM "Software\Classes\Applications\${APP_EXE}\SupportedTypes" "${EXT}" ""
  WriteRegStr HKLM "Software\Classes\${EXT}\OpenWithList\${APP_EXE}" "" ""
!macroend
!macro NoOpenWith EXT
  DeleteRegKey HKLM "Software\Classes\${EXT}\OpenWithList\${APP_EXE}"
!macroend

Section "Quorvel" SectionMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Quorvel.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\Quorvel.ico"

  WriteRegStr HKLM "Software\Quorvel" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${APP_KEY}" "DisplayName" "Quorvel"
  WriteRegStr HKLM "${APP_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${APP_KEY}" "DisplayIcon" "$INSTDIR\Quorvel.ico"
  WriteRegStr HKLM "${APP_KEY}" "Publisher" "Quorvel developers"
  WriteRegStr HKLM "${APP_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${APP_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${APP_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${APP_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${APP_KEY}" "NoRepair" 1
  ; The size shown in "Apps", in KB.
  !include "${STAGE}\..\installed-size.nsh"
  WriteRegDWORD HKLM "${APP_KEY}" "EstimatedSize" ${INSTALLED_KB}

  ; Every file given by the shell becomes one start; the running window takes them all.
  WriteRegStr HKLM "Software\Classes\Applications\${APP_EXE}" "FriendlyAppName" "Quorvel"
  WriteRegStr HKLM "Software\Classes\Applications\${APP_EXE}\DefaultIcon" "" "$INSTDIR\Quorvel.ico"
  WriteRegStr HKLM "Software\Classes\Applications\${APP_EXE}\shell\open" "FriendlyAppName" "Quorvel"
  WriteRegStr HKLM "Software\Classes\Applications\${APP_EXE}\shell\open\command" "" '"$INSTDIR\${APP_EXE}" "%1"'
  !insertmacro OpenWith ".jpg"
  !insertmacro OpenWith ".jpeg"
  !insertmacro OpenWith ".png"
  !insertmacro OpenWith ".webp"
  !insertmacro OpenWith ".heic"
  !insertmacro OpenWith ".heif"
  !insertmacro OpenWith ".avif"
SectionEnd

Section /o "Desktop shortcut" SectionDesktop
  CreateShortcut "$DESKTOP\Quorvel.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\Quorvel.ico"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionMain} "The window, quorvel-batch for the terminal, and Open with Quorvel for photos."
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionDesktop} "A shortcut to Quorvel on the desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  Delete "$SMPROGRAMS\Quorvel.lnk"
  Delete "$DESKTOP\Quorvel.lnk"
  !include "${STAGE}\..\uninstall-files.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  !insertmacro NoOpenWith ".jpg"
  !insertmacro NoOpenWith ".jpeg"
  !insertmacro NoOpenWith ".png"
  !insertmacro NoOpenWith ".webp"
  !insertmacro NoOpenWith ".heic"
  !insertmacro NoOpenWith ".heif"
  !insertmacro NoOpenWith ".avif"
  DeleteRegKey HKLM "Software\Classes\Applications\${APP_EXE}"
  DeleteRegKey HKLM "${APP_KEY}"
  DeleteRegKey HKLM "Software\Quorvel"
SectionEnd
