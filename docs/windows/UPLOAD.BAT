@ECHO OFF
REM UPLOAD.BAT NAME.GIF: describe one uploaded picture and post its
REM description.  Run in the home-node directory, where MAKEWILD.DAT is;
REM the pictures are in D:\PICS.  A name with spaces is given in quotes:
REM UPLOAD "MY PIC.GIF".
IF "%~1"=="" EXIT /B 0
REM Not a GIF name: nothing to describe.
ISGIF "%~1"
IF ERRORLEVEL 1 EXIT /B 0
REM The description, typed; Esc, or a GIF that cannot be read, stops here.
JOTTER "D:\PICS\%~1"
IF ERRORLEVEL 1 EXIT /B 1
REM The description into the GIF, in place of any comment it had.
PIXNOTE -AD "D:\PICS\%~1" PIXNOTE.SDI
IF ERRORLEVEL 1 EXIT /B 1
REM The tag line and the comment back out, then into the record.
PIXNOTE -V "D:\PICS\%~1" > PIXNOTE.SDI
IF ERRORLEVEL 1 EXIT /B 1
NOTEPOST "D:\PICS\%~1"
IF ERRORLEVEL 1 EXIT /B 1
