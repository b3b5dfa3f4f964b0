; Mercavo's Windows installer (Debian's nsis: makensis -DVERSION=... -DBUILD_DIR=... -DOUT_FILE=...).
;
; Installs Mercavo.exe and Mercavo-Actualizador.exe under Program Files, a Start-menu entry and a
; desktop shortcut. Run again over an older release it replaces the programs in place.
;
; The shop's data never lives under Program Files (not writable by the shop's user): the shortcuts
; start Mercavo with the data folder C:\ProgramData\Mercavo\data, the same for whoever installs or
; updates, created by Mercavo itself on its first start and made owner-only. Neither an upgrade nor
; the uninstaller touch it.
;
; Mercavo-Actualizador starts this installer elevated with the switches of the updates it expects:
; "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS". /VERYSILENT (or /SILENT, or NSIS's
; own /S) installs without any window or question; a running Mercavo is always asked to close first
; (its files must be replaced), and ended after 30 seconds if it has not; nothing here restarts Windows.

; A 64-bit installer, like the programs it installs (it runs where they run, and Wine runs it
; without a 32-bit layer).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define APP_NAME "Mercavo"
!define PUBLISHER "Corvanta"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Mercavo"
; $APPDATA under SetShellVarContext all: the machine-wide application data (C:\ProgramData).
!define DATA_DIR "$APPDATA\Mercavo\data"

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Mercavo"
InstallDirRegKey HKLM "Software\Mercavo" "InstallDir"
Icon "mercavo.ico"
UninstallIcon "mercavo.ico"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1034 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de Mercavo"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "(c) ${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Spanish.nlf"

Function .onInit
  SetRegView 64
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/VERYSILENT" $1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/SILENT" $1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
FunctionEnd

; Asks a running Mercavo to close (it stops serving in order, as on Ctrl+C) and waits until its
; program file can be replaced; after 30 seconds it is ended.
Function CloseMercavo
  IfFileExists "$INSTDIR\Mercavo.exe" 0 done
  nsExec::Exec '"$SYSDIR\taskkill.exe" /IM Mercavo.exe'
  Pop $0
  StrCpy $1 0
  wait:
    ClearErrors
    FileOpen $2 "$INSTDIR\Mercavo.exe" a
    ${IfNot} ${Errors}
      FileClose $2
      Goto done
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 60
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM Mercavo.exe'
      Pop $0
      Sleep 1000
      Goto done
    ${EndIf}
    Sleep 500
    Goto wait
  done:
FunctionEnd

Section "Mercavo"
  SetRegView 64
  Call CloseMercavo
  SetOutPath "$INSTDIR"
  File "/oname=Mercavo.exe" "${BUILD_DIR}\mercavo.exe"
  File "/oname=Mercavo-Actualizador.exe" "${BUILD_DIR}\mercavo-actualizador.exe"
  WriteUninstaller "$INSTDIR\Desinstalar Mercavo.exe"

  ; Shortcuts for every user of the PC, all on the same data folder.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Mercavo"
  CreateShortcut "$SMPROGRAMS\Mercavo\Mercavo.lnk" "$INSTDIR\Mercavo.exe" '-data "${DATA_DIR}"' "$INSTDIR\Mercavo.exe" 0
  CreateShortcut "$SMPROGRAMS\Mercavo\Desinstalar Mercavo.lnk" "$INSTDIR\Desinstalar Mercavo.exe"
  CreateShortcut "$DESKTOP\Mercavo.lnk" "$INSTDIR\Mercavo.exe" '-data "${DATA_DIR}"' "$INSTDIR\Mercavo.exe" 0

  WriteRegStr HKLM "Software\Mercavo" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "Software\Mercavo" "DataDir" "${DATA_DIR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Mercavo.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Desinstalar Mercavo.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Desinstalar Mercavo.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetRegView 64
  nsExec::Exec '"$SYSDIR\taskkill.exe" /IM Mercavo.exe'
  Pop $0
  Sleep 2000
  Delete "$INSTDIR\Mercavo.exe"
  Delete "$INSTDIR\Mercavo-Actualizador.exe"
  Delete "$INSTDIR\Desinstalar Mercavo.exe"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Mercavo\Mercavo.lnk"
  Delete "$SMPROGRAMS\Mercavo\Desinstalar Mercavo.lnk"
  RMDir "$SMPROGRAMS\Mercavo"
  Delete "$DESKTOP\Mercavo.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Mercavo"
  ; The shop's data (${DATA_DIR}) stays: sales, stock and copies are never removed by an uninstall.
SectionEnd
