# Warnings as errors on our own code; sanitizers where asked for.
function(station_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    if(STATION_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
        target_link_options(${target} PUBLIC -fsanitize=address,undefined)
    endif()
endfunction()
