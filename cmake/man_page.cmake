cmake_minimum_required(VERSION 3.25)
# Makes a man page from its source in docs/man: @VERSION@ becomes the version the programs
# answer, @KEYS@ the keys that `klangsieb-file --list` gives (so the page lists exactly the
# keys the tool takes), one entry each. Writes OUT and OUT.gz (what is installed).
# Usage: cmake -DIN=... -DOUT=... -DTOOL=path/to/klangsieb-file -P man_page.cmake
file(READ ${IN} text)
execute_process(COMMAND ${TOOL} --version OUTPUT_VARIABLE version
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${TOOL} --version failed")
endif()
string(REGEX REPLACE "^[^ ]+ " "" version "${version}")
string(REPLACE "@VERSION@" "${version}" text "${text}")

if(text MATCHES "@KEYS@")
    execute_process(COMMAND ${TOOL} --list OUTPUT_VARIABLE list RESULT_VARIABLE failed
                    ERROR_QUIET)
    if(failed)
        message(FATAL_ERROR "${TOOL} --list failed")
    endif()
    # Roff control characters would break a line: a backslash is escaped, a line never
    # begins with a dot or apostrophe (each entry's lines begin with a word or .TP/.B).
    string(REPLACE "\\" "\\e" list "${list}")
    string(REPLACE ";" "\\;" list "${list}")
    string(REPLACE "\n" ";" lines "${list}")
    list(GET lines 0 header)
    string(FIND "${header}" "LEGACY" legacy_at)
    string(FIND "${header}" "RANGE" range_at)
    string(FIND "${header}" "DEFAULT" default_at)
    string(FIND "${header}" "WHAT" what_at)
    set(keys "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^[a-z]")
            continue()
        endif()
        string(SUBSTRING "${line}" 0 ${legacy_at} key)
        math(EXPR n "${default_at} - ${range_at}")
        string(SUBSTRING "${line}" ${range_at} ${n} range)
        math(EXPR n "${what_at} - ${default_at}")
        string(SUBSTRING "${line}" ${default_at} ${n} default)
        string(SUBSTRING "${line}" ${what_at} -1 what)
        foreach(v key range default what)
            string(STRIP "${${v}}" ${v})
            string(REPLACE "-" "\\-" ${v} "${${v}}")
        endforeach()
        string(APPEND keys ".TP\n.B ${key}\n${what} (${range}\; default ${default}).\n")
    endforeach()
    string(REPLACE "\\;" ";" keys "${keys}")
    string(REPLACE "@KEYS@\n" "${keys}" text "${text}")
endif()

file(WRITE ${OUT} "${text}")
file(ARCHIVE_CREATE OUTPUT ${OUT}.gz PATHS ${OUT} FORMAT raw COMPRESSION GZip)
