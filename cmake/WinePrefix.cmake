# The one Wine prefix of this machine's user, for every build's runs under Wine: made by
# scripts/wine-sandbox.sh on first use (no Gecko, no Mono), reused by every build after, and
# removed with
#   rm -rf "${XDG_CACHE_HOME:-$HOME/.cache}/korvalin/wine-prefix"
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(korvalin_user_cache $ENV{XDG_CACHE_HOME})
else()
    set(korvalin_user_cache $ENV{HOME}/.cache)
endif()
set(KORVALIN_WINE_PREFIX ${korvalin_user_cache}/korvalin/wine-prefix
    CACHE PATH "The Wine prefix the runs under Wine use")
