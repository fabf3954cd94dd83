# SPDX-License-Identifier: GPL-3.0-or-later
# The manual page of quillon-search and its --help tell of the same options and exit statuses.
#   cmake -DPROGRAM=<quillon-search> -DPAGE=<quillon-search.1> -P man_page_check.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed: ${result}")
endif()
file(READ ${PAGE} page)

# The page as text: roff's minus signs as dashes, font changes and comments gone.
string(REPLACE "\\-" "-" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")
string(REGEX REPLACE "\\.\\\\\"[^\n]*" "" page "${page}")

# The option names in a piece of text: every -x, --word and lone -- that stands on its own.
function(options_of text out)
    string(REGEX MATCHALL "(^|[ \t\n,])--?[a-z][a-z0-9-]*" found "${text}")
    set(names)
    foreach(item IN LISTS found)
        string(STRIP "${item}" item)
        string(REGEX REPLACE "^," "" item "${item}")
        list(APPEND names ${item})
    endforeach()
    if(text MATCHES "(^|[ \t\n])--([ \t\n]|$)")
        list(APPEND names "--")
    endif()
    list(REMOVE_DUPLICATES names)
    list(SORT names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The options: --help's "Options:" list (up to the blank line after it) and the page's
# OPTIONS section.
string(REGEX MATCH "\nOptions:\n[^\n]+(\n[^\n]+)*" help_options "${help}")
string(REGEX MATCH "\\.SH OPTIONS\n.*" page_options "${page}")
string(REGEX REPLACE "\n\\.SH [^\n]*\n.*" "" page_options "${page_options}")
options_of("${help_options}" help_options)
options_of("${page_options}" page_options)

# Exit statuses: the lines of --help's "Exit status:" list, and the page's EXIT STATUS section.
string(REGEX MATCH "Exit status:\n(  [0-9][^\n]*\n)+" help_exits "${help}")
string(REGEX MATCHALL "\n  [0-9]" help_exits "${help_exits}")
string(REGEX MATCH "\\.SH EXIT STATUS\n.*" page_exits "${page}")
string(REGEX REPLACE "\n\\.SH [^\n]*\n.*" "" page_exits "${page_exits}")
string(REGEX MATCHALL "\\.B [0-9]" page_exits "${page_exits}")
string(REGEX REPLACE "[^0-9;]" "" help_exits "${help_exits}")
string(REGEX REPLACE "[^0-9;]" "" page_exits "${page_exits}")

if(NOT help_options OR NOT help_options STREQUAL page_options)
    message(FATAL_ERROR "options differ:\n  --help: ${help_options}\n  page:   ${page_options}")
endif()
if(NOT help_exits OR NOT help_exits STREQUAL page_exits)
    message(FATAL_ERROR "exit statuses differ:\n  --help: ${help_exits}\n  page:   ${page_exits}")
endif()
message(STATUS "both tell of ${help_options} and exit statuses ${help_exits}")
