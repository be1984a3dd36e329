# Writes OUTPUT with the build date in the form "Tue Jul 08 13:21:08 2025";
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH.
string(TIMESTAMP build_date "%a %b %d %H:%M:%S %Y")
set(text "#include \"builddate.h\"\n\nconst char buildDateText[] = \"${build_date}\";\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old_text)
endif()
# Left alone when unchanged, so that nothing is rebuilt within one second.
if(NOT "${text}" STREQUAL "${old_text}")
    file(WRITE "${OUTPUT}" "${text}")
endif()
