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
; What the agent itself reads and writes: its settings, its "Start with Windows" task (one for each user, named
; after the user's SID) and the Run value it falls back to, its main window and its working folders under the
; user's temporary folder.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "KeltoAgent"
!define LOGON_TASK_PREFIX "KeltoAgent-"
!define PROFILE_LIST_KEY "Software\Microsoft\Windows NT\CurrentVersion\ProfileList"
!define AUTORUN_SWITCH "/autorun"
!define VENDOR_KEY "Software\Kelto"
!define SETTINGS_KEY "${VENDOR_KEY}\KeltoAgent"
!define MAIN_WINDOW_CLASS "KeltoAgentMainWindow"
; The agent removes its working folders itself when started with this switch, never through a link.
!define REMOVE_WORKING_FOLDERS_SWITCH "/removeworkingfolders"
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

; $0 = the SID of the user the installer runs for, as text ("S-1-5-21-..."); empty when it cannot be read.
!macro CurrentUserSidFunction un
  Function ${un}CurrentUserSid
    StrCpy $0 ""
    System::Call "advapi32::OpenProcessToken(p -1, i 8, *p .r1) i .r2" ; TOKEN_QUERY
    ${If} $2 = 0
      Return
    ${EndIf}
    System::Call "advapi32::GetTokenInformation(p r1, i 1, p 0, i 0, *i .r3)" ; TokenUser: the size first
    System::Alloc $3
    Pop $4
    System::Call "advapi32::GetTokenInformation(p r1, i 1, p r4, i r3, *i .r3) i .r2"
    ${If} $2 <> 0
      System::Call "*$4(p .r5)" ; TOKEN_USER.User.Sid
      System::Call "advapi32::ConvertSidToStringSidW(p r5, *p .r6) i .r2"
      ${If} $2 <> 0
        System::Call "*$6(&w${NSIS_MAX_STRLEN} .r0)"
        System::Call "kernel32::LocalFree(p r6)"
      ${EndIf}
    ${EndIf}
    System::Free $4
    System::Call "kernel32::CloseHandle(p r1)"
  FunctionEnd
!macroend
!insertmacro CurrentUserSidFunction ""
!insertmacro CurrentUserSidFunction "un."

; "Start with Windows" as the agent registers it: a task that starts the agent with the user's highest rights at the
; user's log-on (Windows starts no program that asks for administrator rights from the Run key). Where the Task
; Scheduler refuses it, the Run value the agent falls back to.
Function RegisterLogonStart
  Call CurrentUserSid
  ${If} $0 != ""
    InitPluginsDir
    FileOpen $1 "$PLUGINSDIR\LogonTask.xml" w
    FileWriteWord $1 0xFEFF
    FileWriteUTF16LE $1 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
    FileWriteUTF16LE $1 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
    FileWriteUTF16LE $1 '  <RegistrationInfo><Description>Starts Kelto Agent when you log on.</Description></RegistrationInfo>$\r$\n'
    FileWriteUTF16LE $1 '  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>$0</UserId></LogonTrigger></Triggers>$\r$\n'
    FileWriteUTF16LE $1 '  <Principals><Principal id="Author"><UserId>$0</UserId><LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel></Principal></Principals>$\r$\n'
    FileWriteUTF16LE $1 '  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Enabled>true</Enabled></Settings>$\r$\n'
    FileWriteUTF16LE $1 '  <Actions Context="Author"><Exec><Command>$INSTDIR\${AGENT_EXE}</Command><Arguments>${AUTORUN_SWITCH}</Arguments></Exec></Actions>$\r$\n'
    FileWriteUTF16LE $1 '</Task>$\r$\n'
    FileClose $1
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Create /F /TN "${LOGON_TASK_PREFIX}$0" /XML "$PLUGINSDIR\LogonTask.xml"'
    Pop $1
    ${If} $1 == 0
      DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
      Return
    ${EndIf}
  ${EndIf}
  ; The Run value exactly as the agent writes it (the quoted path, " /autorun"), so the agent keeps it as it is.
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${AGENT_EXE}" ${AUTORUN_SWITCH}'
FunctionEnd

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

  ; The entry lives in the 32-bit registry view, where the agent (a 32-bit program) keeps its version current after a
  ; self-update; Apps & features lists both views.
  SetRegView 32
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
  SetRegView default

  ; A user who has turned "Start with Windows" off ("Autorun" 0) keeps that choice.
  ClearErrors
  ReadRegDWORD $0 HKCU "${SETTINGS_KEY}" "Autorun"
  ${If} ${Errors}
  ${OrIf} $0 <> 0
    Call RegisterLogonStart
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${AGENT_EXE}"
SectionEnd

Function un.onInit
  !insertmacro RequireAdministrator
  SetShellVarContext all
  !insertmacro SetInstallFolder
FunctionEnd

; The "Start with Windows" task of every user who has a profile on this machine, and of the uninstalling user.
Function un.RemoveLogonTasks
  Call un.CurrentUserSid
  ${If} $0 != ""
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /F /TN "${LOGON_TASK_PREFIX}$0"'
    Pop $1
  ${EndIf}
  StrCpy $2 0
  ${Do}
    EnumRegKey $0 HKLM "${PROFILE_LIST_KEY}" $2
    ${If} $0 == ""
      ${ExitDo}
    ${EndIf}
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /F /TN "${LOGON_TASK_PREFIX}$0"'
    Pop $1
    IntOp $2 $2 + 1
  ${Loop}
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
  Call un.RemoveLogonTasks
  Call un.ForgetUserSettings

  ; The agent keeps its machine settings (SystemID) in the 32-bit registry view.
  SetRegView 32
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "${VENDOR_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  SetRegView default

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; NSIS's recursive delete would follow a junction someone planted in the user's temporary folder, as
  ; administrator; the agent's own removal removes a link as a link, also under the unique names of earlier runs.
  ExecWait '"$INSTDIR\${AGENT_EXE}" ${REMOVE_WORKING_FOLDERS_SWITCH}' $0
  ${If} $0 != 0
    DetailPrint "Some working files of ${PRODUCT} in $TEMP could not be removed."
  ${EndIf}
  RMDir /r /REBOOTOK "$INSTDIR"
  ${GetParent} "$INSTDIR" $0
  RMDir "$0"
SectionEnd
