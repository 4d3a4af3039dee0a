@echo off
rem Replaces the launcher program with a staged build once the running launcher has ended.
rem Called as: windows_update.bat PAYLOAD TARGET LAUNCHER_PID MARKER
setlocal EnableExtensions
set "PAYLOAD=%~1"
set "TARGET=%~2"
set "LAUNCHER_PID=%~3"
set "MARKER=%~4"
if "%PAYLOAD%"=="" goto usage
if "%TARGET%"=="" goto usage
if "%LAUNCHER_PID%"=="" goto usage
if "%MARKER%"=="" goto usage

rem Ten minutes at most; a launcher that never ends leaves the installation as it is.
set /a WAITED=0
:wait
tasklist /FI "PID eq %LAUNCHER_PID%" /NH 2>nul | find "%LAUNCHER_PID%" >nul
if errorlevel 1 goto replace
if %WAITED% geq 600 goto fail
timeout /t 1 /nobreak >nul
set /a WAITED+=1
goto wait

:replace
if not exist "%PAYLOAD%" goto fail
rem The program file may stay locked for a moment after its process ended.
set /a TRIES=0
:copy
copy /y "%PAYLOAD%" "%TARGET%" >nul 2>&1
if not errorlevel 1 goto done
set /a TRIES+=1
if %TRIES% geq 30 goto fail
timeout /t 1 /nobreak >nul
goto copy

:done
del /f /q "%MARKER%" >nul 2>&1
start "" "%TARGET%"
exit /b 0

:usage
echo usage: windows_update.bat PAYLOAD TARGET LAUNCHER_PID MARKER 1>&2
if not "%MARKER%"=="" del /f /q "%MARKER%" >nul 2>&1
exit /b 2

:fail
rem A marker left behind would hand over again at every start.
del /f /q "%MARKER%" >nul 2>&1
exit /b 1
