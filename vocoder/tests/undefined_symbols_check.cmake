# Lists the undefined symbols of a static library with nm and looks for any
# that allocate memory, start or synchronise threads, or need the C++ runtime:
#   cmake -DNM=<nm> -DLIBRARY=<lib.a> -DEXPECT=none|some -P undefined_symbols_check.cmake
# EXPECT=none fails when one is found (the engine); EXPECT=some fails when
# none is, which shows on a library that does use them that the check sees
# them at all.
foreach(var NM LIBRARY EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -u "${LIBRARY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${errors}")
endif()
if(NOT listing MATCHES "U ")
  message(FATAL_ERROR "nm listed no undefined symbol in ${LIBRARY}: the listing cannot be read")
endif()

# Whole names: the C allocators and the pthread functions.  Patterns found
# anywhere in a name: operator new and new[] (_Znw*, _Zna*) and delete
# (_Zdl*, _Zda*), any std::thread member (St6thread), the C++ runtime's
# allocating entry points, and the exception runtime (a C program that links
# the engine has no C++ runtime).
set(whole "(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|pthread_[a-z_]+)")
set(anywhere "(^_Zn[wa][jmy]|^_Zd[la]Pv|St6thread|^__cxa_|^__gxx_personality)")

string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ *U ([^ ]+)$")
    continue()
  endif()
  # Versioned references such as pthread_create@GLIBC_2.34 count too.
  string(REGEX REPLACE "@.*$" "" symbol "${CMAKE_MATCH_1}")
  if(symbol MATCHES "^${whole}$" OR symbol MATCHES "${anywhere}")
    list(APPEND found "${symbol}")
  endif()
endforeach()

list(LENGTH found count)
if(EXPECT STREQUAL "none" AND count GREATER 0)
  string(REPLACE ";" "\n  " shown "${found}")
  message(FATAL_ERROR "${LIBRARY} refers to allocation or thread symbols:\n  ${shown}")
elseif(EXPECT STREQUAL "some" AND count EQUAL 0)
  message(FATAL_ERROR "no allocation or thread symbol found in ${LIBRARY}")
endif()
message(STATUS "${LIBRARY}: ${count} allocation or thread symbols")
