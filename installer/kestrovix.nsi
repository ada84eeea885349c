; SPDX-License-Identifier: MIT
; Kestrovix Setup: installs the layer, its manifest and the mirror consumer
; for all users or for the current user, and registers the manifest as an
; implicit OpenXR API layer. The build passes the version and the built
; files (installer/CMakeLists.txt).

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!define PRODUCT "Kestrovix"
!define PUBLISHER "The Kestrovix developers"
!define LAYER_NAME "XR_APILAYER_NOVENDOR_Kestrovix"
!define MANIFEST_NAME "${LAYER_NAME}.json"
!define LAYER_DLL_NAME "${LAYER_NAME}.dll"
!define CONSUMER_NAME "kestrovix_mirror_consumer.exe"
!define PROTOCOL_NOTES_NAME "consumer-protocol.md"
!define README_NAME "readme.txt"
!define LICENSE_NAME "LICENSE.txt"
!define NOTICES_NAME "THIRD-PARTY-NOTICES.txt"
!define UNINSTALLER_NAME "Uninstall.exe"
!define IMPLICIT_LAYERS_KEY "SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

; Exit codes besides NSIS's own (0 done, 1 cancelled, 2 aborted).
!define EXIT_INSTALLED_FOR_OTHER_SCOPE 3
!define EXIT_FILES_IN_USE 4
!define EXIT_NOT_AN_INSTALLATION 5
!define EXIT_NEEDS_ADMINISTRATOR 6

Name "${PRODUCT}"
OutFile "${OUTPUT_FILE}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION_NUMBER}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (c) The Kestrovix authors. MIT licence"

; Administrators are asked to elevate and may choose either scope; other
; users install for themselves. /AllUsers and /CurrentUser choose on the
; command line.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
!define MULTIUSER_USE_PROGRAMFILES64
; The uninstaller takes its scope from its own folder.
!define MULTIUSER_NOUNINSTALL
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_PAGE_HEADER_TEXT "Read me"
!define MUI_PAGE_HEADER_SUBTEXT "${PRODUCT} ${VERSION}, an OpenXR API layer for Direct3D 11 and 12 applications"
!define MUI_LICENSEPAGE_TEXT_TOP "What ${PRODUCT} does and what Setup installs:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Click Next to read the licence."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${README}"
; The MIT licence asks for no consent, so the page has Next, not I Agree.
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "${PRODUCT} is released under the MIT licence"
!define MUI_LICENSEPAGE_TEXT_TOP "${PRODUCT}'s licence:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The libraries that the programs contain are listed, with their licences, in ${NOTICES_NAME} in the installation folder. Click Next to choose for whom to install ${PRODUCT}."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var SweepMode
Var FoundRegistration
Var FileInUse

; Shows why nothing was installed or removed (in silent mode only the exit
; code tells), and stops with that exit code.
!macro REFUSE EXIT_CODE MESSAGE
  DetailPrint "${MESSAGE}"
  MessageBox MB_OK|MB_ICONSTOP "${MESSAGE}" /SD IDOK
  SetErrorLevel ${EXIT_CODE}
  Abort
!macroend

; Sets $FileInUse to the first of the installed programs that a running
; process holds: a loaded DLL or a running program cannot be opened for
; writing, and replacing or deleting it would fail half way.
!macro FIND_FILE_IN_USE_FUNCTION PREFIX
  Function ${PREFIX}FindFileInUse
    StrCpy $FileInUse ""
    ${ForEach} $R0 0 1 + 1
      ${If} $R0 == 0
        StrCpy $R1 "$INSTDIR\${LAYER_DLL_NAME}"
      ${Else}
        StrCpy $R1 "$INSTDIR\${CONSUMER_NAME}"
      ${EndIf}
      ${If} ${FileExists} $R1
        ClearErrors
        FileOpen $R2 $R1 a
        ${If} ${Errors}
          StrCpy $FileInUse $R1
          ${Break}
        ${EndIf}
        FileClose $R2
      ${EndIf}
    ${Next}
  FunctionEnd
!macroend
!insertmacro FIND_FILE_IN_USE_FUNCTION ""
!insertmacro FIND_FILE_IN_USE_FUNCTION "un."

; Goes through the implicit-layer registrations in SHCTX of a manifest with
; this layer's file name (other vendors' manifests have names of their
; own). A registration whose manifest is gone is removed. Of the others,
; with $SweepMode "replace" every one but $INSTDIR's is removed; with
; "report" they stay and $FoundRegistration names the first.
Function SweepRegistrations
  StrCpy $FoundRegistration ""
  StrLen $R2 "\${MANIFEST_NAME}"
  StrCpy $R0 0
  ${Do}
    ClearErrors
    EnumRegValue $R1 SHCTX "${IMPLICIT_LAYERS_KEY}" $R0
    ${If} ${Errors}
    ${OrIf} $R1 == ""
      ${Break}
    ${EndIf}
    StrCpy $R3 $R1 "" -$R2
    ${If} $R3 != "\${MANIFEST_NAME}"
      IntOp $R0 $R0 + 1
      ${Continue}
    ${EndIf}
    ${If} $SweepMode == "replace"
    ${AndIf} $R1 == "$INSTDIR\${MANIFEST_NAME}"
      IntOp $R0 $R0 + 1
      ${Continue}
    ${EndIf}
    ${If} $SweepMode == "report"
    ${AndIf} ${FileExists} $R1
      ${If} $FoundRegistration == ""
        StrCpy $FoundRegistration $R1
      ${EndIf}
      IntOp $R0 $R0 + 1
      ${Continue}
    ${EndIf}
    ClearErrors
    DeleteRegValue SHCTX "${IMPLICIT_LAYERS_KEY}" $R1
    ${If} ${Errors}
      DetailPrint "Could not remove the registration of $R1"
      IntOp $R0 $R0 + 1
    ${Else}
      DetailPrint "Removed the registration of $R1"
    ${EndIf}
  ${Loop}
FunctionEnd

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

; The loader would load a layer registered for all users and for the
; current user twice: an installation for the other scope must go first.
Function RefuseWhenRegisteredForTheOtherScope
  ${If} $MultiUser.InstallMode == "AllUsers"
    SetShellVarContext current
    StrCpy $R9 "the current user"
  ${Else}
    SetShellVarContext all
    StrCpy $R9 "all users"
  ${EndIf}
  StrCpy $SweepMode "report"
  Call SweepRegistrations
  ${If} $MultiUser.InstallMode == "AllUsers"
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ${If} $FoundRegistration != ""
    !insertmacro REFUSE ${EXIT_INSTALLED_FOR_OTHER_SCOPE} \
      "${PRODUCT} is already registered for $R9 ($FoundRegistration). Registered for both, it would be loaded twice into every OpenXR application. Uninstall that installation first (Apps & Features), then run Setup again. Nothing was changed."
  ${EndIf}
FunctionEnd

Function RefuseWhenFilesAreInUse
  Call FindFileInUse
  ${If} $FileInUse != ""
    !insertmacro REFUSE ${EXIT_FILES_IN_USE} \
      "$FileInUse is in use by a running program (an OpenXR application or the mirror consumer). Close it, then run Setup again. Nothing was changed."
  ${EndIf}
FunctionEnd

Section "-${PRODUCT}"
  Call RefuseWhenRegisteredForTheOtherScope
  Call RefuseWhenFilesAreInUse

  ; Nothing refuses from here on. Earlier registrations of this layer in
  ; this scope go, so that exactly one remains.
  StrCpy $SweepMode "replace"
  Call SweepRegistrations

  SetOutPath "$INSTDIR"
  File "/oname=${LAYER_DLL_NAME}" "${LAYER_DLL}"
  File "/oname=${MANIFEST_NAME}" "${LAYER_MANIFEST}"
  File "/oname=${CONSUMER_NAME}" "${CONSUMER}"
  File "/oname=${PROTOCOL_NOTES_NAME}" "${PROTOCOL_NOTES}"
  File "/oname=${README_NAME}" "${README}"
  File "/oname=${LICENSE_NAME}" "${LICENSE}"
  File "/oname=${NOTICES_NAME}" "${NOTICES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER_NAME}"

  ; The loader reads each value's name as a manifest path; 0 enables it.
  WriteRegDWORD SHCTX "${IMPLICIT_LAYERS_KEY}" "$INSTDIR\${MANIFEST_NAME}" 0

  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_NAME}"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_NAME}" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $R0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  DetailPrint "Registered $INSTDIR\${MANIFEST_NAME} for $MultiUser.InstallMode"
SectionEnd

; The uninstaller belongs to the installation in its own folder, which says
; the scope: a copy run from elsewhere removes nothing.
Function un.onInit
  GetKnownFolderPath $R0 {5CD7AEE2-2219-4A67-B85D-6C9CE15660CB} ; FOLDERID_UserProgramFiles
  ${If} $R0 == ""
    StrCpy $R0 "$LOCALAPPDATA\Programs"
  ${EndIf}
  ${If} $INSTDIR == "$R0\${PRODUCT}"
    SetShellVarContext current
  ${ElseIf} $INSTDIR == "$PROGRAMFILES64\${PRODUCT}"
    UserInfo::GetAccountType
    Pop $R1
    ${If} $R1 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "Removing ${PRODUCT} for all users needs administrator rights." /SD IDOK
      SetErrorLevel ${EXIT_NEEDS_ADMINISTRATOR}
      Quit
    ${EndIf}
    SetShellVarContext all
  ${Else}
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR is not a folder that Setup installs ${PRODUCT} into; nothing was removed." /SD IDOK
    SetErrorLevel ${EXIT_NOT_AN_INSTALLATION}
    Quit
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.FindFileInUse
  ${If} $FileInUse != ""
    !insertmacro REFUSE ${EXIT_FILES_IN_USE} \
      "$FileInUse is in use by a running program (an OpenXR application or the mirror consumer). Close it, then uninstall again. Nothing was removed."
  ${EndIf}

  DeleteRegValue SHCTX "${IMPLICIT_LAYERS_KEY}" "$INSTDIR\${MANIFEST_NAME}"
  Delete "$INSTDIR\${LAYER_DLL_NAME}"
  Delete "$INSTDIR\${MANIFEST_NAME}"
  Delete "$INSTDIR\${CONSUMER_NAME}"
  Delete "$INSTDIR\${PROTOCOL_NOTES_NAME}"
  Delete "$INSTDIR\${README_NAME}"
  Delete "$INSTDIR\${LICENSE_NAME}"
  Delete "$INSTDIR\${NOTICES_NAME}"
  Delete "$INSTDIR\${UNINSTALLER_NAME}"
  ; Only when empty: files that someone else put there stay.
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
