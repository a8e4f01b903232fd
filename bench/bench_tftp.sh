#!/usr/bin/env bash
# TFTP client against curl, atftp and tftp-hpa on the same tftpd-hpa (loopback).
set -euo pipefail
build=${1:-build}
exec "$build/bench_tftp" "${BENCH_TFTP_REPEATS:-3}"
