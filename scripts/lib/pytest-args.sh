# shellcheck shell=bash
# pytest arguments given relative to the repository root, made absolute (the
# suites against installed wheels run from outside the tree); without a test
# path (an argument that is not an option's value), the whole suite. Sourced,
# not run. Usage: pytest_args ARG ...   (sets the array PYTEST_ARGS; needs ROOT)
pytest_args() {
    local a prev="" is_value has_path=0
    PYTEST_ARGS=()
    for a in "$@"; do
        is_value=0
        case "$prev" in -k | -m | -p | -o | --deselect | --ignore | --ignore-glob | --maxfail | --tb | -W) is_value=1 ;; esac
        if [ "$is_value" = 0 ] && [ "${a#-}" = "$a" ] && [ -e "$ROOT/${a%%::*}" ]; then a="$ROOT/$a"; fi
        if [ "$is_value" = 0 ] && [ "${a#-}" = "$a" ] && [ -e "${a%%::*}" ]; then has_path=1; fi
        PYTEST_ARGS+=("$a")
        prev="$a"
    done
    [ "$has_path" = 1 ] || PYTEST_ARGS+=("$ROOT/tests")
}
