# Lists the external symbols that a static library defines with nm and checks
# that every strong one has the library's prefix, so that a program linking
# the library beside its own code cannot meet a clash:
#   cmake -DNM=<nm> -DLIBRARY=<lib.a> -DEXPECT=prefixed|unprefixed
#         [-DWEAK=name,...] -P exported_symbols_check.cmake
# A C name starts with vocoder_; a C++ name lives in namespace vocoder (its
# mangled name begins _ZN7vocoder, or _ZNK7vocoder for a const member, after
# the prefix of a vtable, typeinfo, guard variable or thunk).  Weak symbols
# (the standard library's template instantiations, inline functions) are
# merged by the linker and cannot clash; they are skipped.  EXPECT=prefixed
# fails on an unprefixed strong symbol; EXPECT=unprefixed fails when there is
# none, which shows on a library without the prefix that the check sees them
# at all.  Each name in WEAK must be defined, and weak.
cmake_minimum_required(VERSION 3.18)
foreach(var NM LIBRARY EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -g --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${errors}")
endif()

set(cxx_prefix "^_Z(T[VTIS]|GV|Z|Thn?[0-9]+_|Tvn?[0-9]+_n?[0-9]+_)?N[rVK]*[RO]?7vocoder")
string(REPLACE "\n" ";" lines "${listing}")
set(strong 0)
set(unprefixed "")
set(weak "")
foreach(line IN LISTS lines)
  # "address type name"; the other lines name the archive's members.
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(symbol "${CMAKE_MATCH_2}")
  # W, V: weak (w, v for an object, in some nm versions); u: a unique
  # global, merged like a weak one.
  if(type MATCHES "^[WVwvu]$")
    list(APPEND weak "${symbol}")
    continue()
  endif()
  math(EXPR strong "${strong} + 1")
  if(NOT symbol MATCHES "^vocoder_" AND NOT symbol MATCHES "${cxx_prefix}")
    list(APPEND unprefixed "${symbol}")
  endif()
endforeach()
if(strong EQUAL 0)
  message(FATAL_ERROR "nm listed no strong symbol in ${LIBRARY}: the listing cannot be read")
endif()

string(REPLACE "," ";" weakNames "${WEAK}")
foreach(name IN LISTS weakNames)
  if(NOT name IN_LIST weak)
    message(FATAL_ERROR "${LIBRARY} does not define ${name} as a weak symbol")
  endif()
endforeach()

list(LENGTH unprefixed count)
if(EXPECT STREQUAL "prefixed" AND count GREATER 0)
  string(REPLACE ";" "\n  " shown "${unprefixed}")
  message(FATAL_ERROR "${LIBRARY} defines strong symbols without the prefix:\n  ${shown}")
elseif(EXPECT STREQUAL "unprefixed" AND count EQUAL 0)
  message(FATAL_ERROR "no strong symbol without the prefix found in ${LIBRARY}")
endif()
message(STATUS "${LIBRARY}: ${strong} strong symbols, ${count} without the prefix")
