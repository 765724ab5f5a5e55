# KVAPI_SANITIZER_ENVIRONMENT: what a test needs in its environment when it
# loads the sanitized library into a program built without the sanitizers
# (python3, an application built against the installed tree): their run-time
# libraries preloaded, so that they come first.
set(KVAPI_SANITIZER_ENVIRONMENT "")
set(runtimes "")
if(KVAPI_ASAN)
  set(runtimes libasan.so libubsan.so)
  list(APPEND KVAPI_SANITIZER_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
elseif(KVAPI_TSAN)
  set(runtimes libtsan.so)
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
