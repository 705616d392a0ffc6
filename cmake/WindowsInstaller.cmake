# The NSIS installer of the Windows build (packaging/windows/installer.nsi).
