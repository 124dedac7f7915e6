; Kelto Agent setup: installs the agent for all users under Program Files with its uninstall entry and the start-up
; registration the agent itself keeps; "/S" installs and uninstalls silently. makensis gets the build's settings
; (version, architecture, staged files, output, signing command) as KELTO_SETTINGS from packaging/windows.
!include "${KELTO_SETTINGS}"

Unicode true
!if ${KELTO_ARCH} == x64
  Target amd64-unicode
!else
  Target x86-unicode
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include WinMessages.nsh
!include FileFunc.nsh

!define PRODUCT "Kelto Agent"
!define AGENT_EXE "KeltoAgent.exe"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KeltoAgent"
; What the agent itself reads and writes: its settings, its "Start with Windows" value, its main window and its
; working folders under the user's temporary folder.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "KeltoAgent"
!define AUTORUN_SWITCH "/autorun"
!define VENDOR_KEY "Software\Kelto"
!define SETTINGS_KEY "${VENDOR_KEY}\KeltoAgent"
!define MAIN_WINDOW_CLASS "KeltoAgentMainWindow"
!define WORKING_FOLDER "Keltoagent"
; OpenProcess rights: SYNCHRONIZE | PROCESS_TERMINATE
!define AGENT_PROCESS_ACCESS 0x00100001

Name "${PRODUCT}"
OutFile "${KELTO_OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
AllowSkipFiles off
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${KELTO_VERSION}"

!ifdef KELTO_SIGN_COMMAND
  !finalize '${KELTO_SIGN_COMMAND} --description "${PRODUCT} Setup" "%1"' = 0
  !uninstfinalize '${KELTO_SIGN_COMMAND} --description "${PRODUCT} Uninstall" "%1"' = 0
!endif

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${AGENT_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${KELTO_VERSION}"
VIFileVersion "${KELTO_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Kelto"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${KELTO_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${KELTO_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright 2026 Kelto"

; The elevated agent and its self-update need a folder only administrators can write, so the place is fixed (also
; against "/D=").
!macro SetInstallFolder
  !if ${KELTO_ARCH} == x64
    StrCpy $INSTDIR "$PROGRAMFILES64\Kelto\Agent"
  !else
    StrCpy $INSTDIR "$PROGRAMFILES32\Kelto\Agent"
  !endif
!macroend

!macro RequireAdministrator
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "${PRODUCT} must be installed and removed by an administrator." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

; Asks each agent of this session to end as its Exit command does, ends one that does not within 15 seconds, then
; ends the agents of other sessions, so that no file of the folder is in use.
!macro StopAgentsFunction un
  Function ${un}StopAgents
    ${Do}
      FindWindow $0 "${MAIN_WINDOW_CLASS}"
      ${If} $0 = 0
        ${ExitDo}
      ${EndIf}
      System::Call "user32::GetWindowThreadProcessId(p r0, *i 0 r1)"
      System::Call "kernel32::OpenProcess(i ${AGENT_PROCESS_ACCESS}, i 0, i r1) p .r2"
      ${If} $2 P= 0
        DetailPrint "A running ${PRODUCT} cannot be stopped."
        ${ExitDo}
      ${EndIf}
      DetailPrint "Stopping ${PRODUCT}..."
      System::Call "user32::PostMessage(p r0, i ${WM_CLOSE}, p 0, p 0)"
      System::Call "kernel32::WaitForSingleObject(p r2, i 15000) i .r3"
      ${If} $3 <> 0
        System::Call "kernel32::TerminateProcess(p r2, i 1)"
        System::Call "kernel32::WaitForSingleObject(p r2, i 5000)"
      ${EndIf}
      System::Call "kernel32::CloseHandle(p r2)"
    ${Loop}
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${AGENT_EXE}'
    Pop $0
  FunctionEnd
!macroend
!insertmacro StopAgentsFunction ""
!insertmacro StopAgentsFunction "un."

Function .onInit
  !insertmacro RequireAdministrator
  SetShellVarContext all
  !insertmacro SetInstallFolder
FunctionEnd

Section "Install"
  Call StopAgents

  SetOutPath "$INSTDIR"
  File "${KELTO_STAGE}\${AGENT_EXE}"
  File "${KELTO_STAGE}\KeltoAgent.sym"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${KELTO_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kelto"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${AGENT_EXE},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The Run value exactly as the agent's "Start with Windows" writes it (path, " /autorun", no quotes), so the
  ; agent keeps it as it is; a user who has turned "Start with Windows" off ("Autorun" 0) keeps that choice.
  ClearErrors
  ReadRegDWORD $0 HKCU "${SETTINGS_KEY}" "Autorun"
  ${If} ${Errors}
  ${OrIf} $0 <> 0
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" "$INSTDIR\${AGENT_EXE} ${AUTORUN_SWITCH}"
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${AGENT_EXE}"
SectionEnd

Function un.onInit
  !insertmacro RequireAdministrator
  SetShellVarContext all
  !insertmacro SetInstallFolder
FunctionEnd

; The agent's settings and start-up registration of every user whose registry is loaded (HKCU is one of them).
Function un.ForgetUserSettings
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKCU "${VENDOR_KEY}"
  StrCpy $0 0
  ${Do}
    EnumRegKey $1 HKU "" $0
    ${If} $1 == ""
      ${ExitDo}
    ${EndIf}
    DeleteRegValue HKU "$1\${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKU "$1\${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKU "$1\${VENDOR_KEY}"
    IntOp $0 $0 + 1
  ${Loop}
FunctionEnd

Section "Uninstall"
  Call un.StopAgents
  Call un.ForgetUserSettings

  ; The agent keeps its machine settings (SystemID) in the 32-bit registry view.
  SetRegView 32
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "${VENDOR_KEY}"
  SetRegView default
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  RMDir /r "$TEMP\${WORKING_FOLDER}"
  RMDir /r /REBOOTOK "$INSTDIR"
  ${GetParent} "$INSTDIR" $0
  RMDir "$0"
SectionEnd
