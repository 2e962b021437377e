# Warnings as errors on the project's own targets only: JUCE's sources trip GCC 12 false positives.
function(dravel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
endfunction()
