#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY EXPECTED_SONAME
# Fails unless the library's dynamic symbol table defines exactly the public API and its
# SONAME carries the major version.
set -euo pipefail
lib=$1
soname=$2

expected="face_fit_blendshape_name
face_fit_clear
face_fit_create
face_fit_default_options
face_fit_destroy
face_fit_expression_name
face_fit_fit
face_fit_fit_frame
face_fit_initial
face_fit_result_rvec_tvec
face_fit_set_neutral
face_fit_set_neutral_expression
face_fit_shape_mode_name
face_fit_status_text
face_fit_version
fit
fit_clear
fit_initial"

actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols differ from the API:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
got=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
if [ "$got" != "$soname" ]; then
    echo "SONAME is '$got', expected '$soname'"
    exit 1
fi
echo "exports: $(echo $actual)"
echo "SONAME: $got"
