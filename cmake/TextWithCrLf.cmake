# Copies a text file with the line ends of Windows, CR LF:
#   cmake -DINPUT=FILE -DOUTPUT=FILE -P TextWithCrLf.cmake
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
