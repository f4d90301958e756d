; The Windows installer: a per-user install without administrator rights into
; %LOCALAPPDATA%\Programs\Quorvel, a Start-menu entry, and an uninstaller registered for the
; user (Settings > Apps lists it). scripts/package-windows makes it:
;   makensis -DVERSION=0.1.0 -DBIN=build-windows/bin -DREADME=... -DOUTFILE=... quorvel.nsi
Unicode true
; The 64-bit installer stub: the programs are 64-bit, and the default 32-bit stub installs
; nothing under wine64.
Target amd64-unicode
SetCompressor /SOLID lzma
; Version information without a copyright line.
!pragma warning disable 9100
RequestExecutionLevel user

!macro needs NAME
  !ifndef ${NAME}
    !error "${NAME} is not defined: scripts/package-windows defines VERSION, BIN, README, OUTFILE"
  !endif
!macroend
!insertmacro needs VERSION
!insertmacro needs BIN
!insertmacro needs README
!insertmacro needs OUTFILE

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel"

Name "Quorvel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quorvel"
; An earlier install's folder, when there was one.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the default; the user's system language picks the other.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString ShortcutName ${LANG_SIMPCHINESE} "交通信号控制机上位机"
LangString ShortcutName ${LANG_ENGLISH} "Quorvel"
LangString AppName ${LANG_SIMPCHINESE} "Quorvel 交通信号控制机上位机"
LangString AppName ${LANG_ENGLISH} "Quorvel"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Quorvel"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Quorvel installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"

Section "Quorvel"
  SetOutPath "$INSTDIR"
  File "${BIN}\quorvel.exe"
  File "${BIN}\quorvel-cli.exe"
  File "${BIN}\quorvel-sim.exe"
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The menu entry starts the program in the user's own folder (--in-data-folder:
  ; %LOCALAPPDATA%\Quorvel), which keeps history.yaml and the other files the program writes
  ; into its working directory; it stays when the program is removed or installed again.
  CreateDirectory "$LOCALAPPDATA\Quorvel"
  SetOutPath "$LOCALAPPDATA\Quorvel"
  CreateShortcut "$SMPROGRAMS\$(ShortcutName).lnk" "$INSTDIR\quorvel.exe" "--in-data-folder" \
    "$INSTDIR\quorvel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "$(AppName)"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "ShortcutName" "$(ShortcutName)"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The entry's name as the install wrote it (the language may differ now).
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "ShortcutName"
  StrCmp $0 "" +2
  Delete "$SMPROGRAMS\$0.lnk"
  Delete "$SMPROGRAMS\$(ShortcutName).lnk"
  Delete "$INSTDIR\quorvel.exe"
  Delete "$INSTDIR\quorvel-cli.exe"
  Delete "$INSTDIR\quorvel-sim.exe"
  Delete "$INSTDIR\README.txt"
  ; The program's log beside it (its name and its rotated files are the program's own).
  RMDir /r "$INSTDIR\log"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever else the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; %LOCALAPPDATA%\Quorvel (the controller list, the browser profile) is the user's and stays.
SectionEnd
