#!/bin/sh
# run-in-sandbox.sh FOLDER PROGRAM [ARGS…]: runs PROGRAM with a fresh, empty HOME and
# XDG_CONFIG_HOME under FOLDER, so no test sees what an earlier run or another test left.
set -e
folder=$1
shift
rm -rf "$folder"
mkdir -p "$folder/home" "$folder/config"
HOME="$folder/home" XDG_CONFIG_HOME="$folder/config" exec "$@"
