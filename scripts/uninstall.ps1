<#
.SYNOPSIS
Removes the Kestrovix OpenXR API layer that install.ps1 installed.

.DESCRIPTION
Unregisters every implicit-layer registration of XR_APILAYER_NOVENDOR_Kestrovix.json in the chosen scope,
wherever its folder is, and deletes the installed folder. An installation of Kestrovix Setup is left to its
own uninstaller.

.PARAMETER Scope
AllUsers (HKLM and Program Files; run from an elevated prompt) or CurrentUser (HKCU and the user's local
programs folder).
#>
param(
    [ValidateSet('AllUsers', 'CurrentUser')]
    [string]$Scope = 'AllUsers'
)

$ErrorActionPreference = 'Stop'
$layerName = 'XR_APILAYER_NOVENDOR_Kestrovix'

if (-not [Environment]::Is64BitProcess) {
    throw 'Run this script from 64-bit PowerShell: the 64-bit OpenXR loader reads the 64-bit registry view.'
}

if ($Scope -eq 'AllUsers') {
    $destination = Join-Path $env:ProgramFiles 'Kestrovix'
    $registryKey = 'HKLM:\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit'
    $setupEntry = 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrovix'
} else {
    $destination = Join-Path $env:LOCALAPPDATA 'Programs\Kestrovix'
    $registryKey = 'HKCU:\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit'
    $setupEntry = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrovix'
}

if (Test-Path -LiteralPath $setupEntry) {
    throw "Kestrovix Setup has installed the layer in this scope: uninstall it in Apps & Features instead."
}

if (Test-Path -LiteralPath $registryKey) {
    $registrations = (Get-Item -LiteralPath $registryKey).GetValueNames() |
        Where-Object { $_ -like "*\$layerName.json" }
    foreach ($manifest in $registrations) {
        Remove-ItemProperty -LiteralPath $registryKey -Name $manifest
        Write-Host "Unregistered $manifest"
    }
}

if (Test-Path -LiteralPath $destination) {
    Remove-Item -LiteralPath $destination -Recurse -Force
    Write-Host "Removed $destination"
}
