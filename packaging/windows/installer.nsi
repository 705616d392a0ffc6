; The Velquinor installer: a per-user install, no administrator rights.
;   makensis -DVERSION=0.1.0 -DEXE=velquinor.exe -DICON=velquinor.ico -DOUTFILE=setup.exe installer.nsi
; /S installs silently; the uninstaller takes /S as well.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel user

!define PRODUCT "Velquinor"
!define PUBLISHER "Tarnwick"
!define APP_ID "com.tarnwick.velquinor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The WebView2 runtime's client id with Microsoft's updater.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1055 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1055 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1055 "FileDescription" "${PRODUCT} kurulumu"
VIAddVersionKey /LANG=1055 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1055 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1055 "LegalCopyright" "${PUBLISHER}"

LoadLanguageFile "${NSISDIR}\Contrib\Language files\Turkish.nlf"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Sets $0 to 1 when a WebView2 runtime is installed for the machine or this user.
Function HasWebView2
  StrCpy $0 0
  SetRegView 64
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  Call CheckVersion
  ReadRegStr $1 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  Call CheckVersion
  ReadRegStr $1 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  Call CheckVersion
FunctionEnd

Function CheckVersion
  StrCmp $1 "" done
  StrCmp $1 "0.0.0.0" done
  StrCpy $0 1
  done:
FunctionEnd

Section "Velquinor"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=velquinor.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velquinor.exe" "" "$INSTDIR\velquinor.exe" 0

  SetRegView 64
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velquinor.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; The game needs the WebView2 runtime; without it the install still
  ; completes and the shell says what is missing when it starts.
  Call HasWebView2
  StrCmp $0 1 +2
  MessageBox MB_OK|MB_ICONEXCLAMATION "Velquinor, Microsoft Edge WebView2 çalışma ortamı olmadan açılamaz ve bu bilgisayarda bulunamadı. Lütfen https://go.microsoft.com/fwlink/p/?LinkId=2124703 adresinden WebView2 çalışma ortamını kurun." /SD IDOK
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\velquinor.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetRegView 64
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
