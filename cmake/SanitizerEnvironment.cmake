# KVAPI_SANITIZER_ENVIRONMENT: what a test needs in its environment when it
# loads the sanitized library into a program built without the sanitizers
# (python3, an application built against the installed tree): their run-time
# libraries preloaded, so that they come first.
# KVAPI_SANITIZER_CANNOT_PRELOAD: why such a test cannot run in this build, or
# empty: ThreadSanitizer's run-time library crashes python3 and the shells at
# start when preloaded into them.
set(KVAPI_SANITIZER_ENVIRONMENT "")
set(KVAPI_SANITIZER_CANNOT_PRELOAD "")
set(runtimes "")
if(KVAPI_ASAN)
  set(runtimes libasan.so libubsan.so)
  list(APPEND KVAPI_SANITIZER_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
elseif(KVAPI_TSAN)
  set(runtimes libtsan.so)
  set(KVAPI_SANITIZER_CANNOT_PRELOAD "ThreadSanitizer's run-time library cannot be preloaded into programs built without it")
endif()
set(preload "")
foreach(runtime ${runtimes})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND preload ${path})
endforeach()
if(preload)
  string(REPLACE ";" ":" preload "${preload}")
  list(APPEND KVAPI_SANITIZER_ENVIRONMENT "LD_PRELOAD=${preload}")
endif()
