# Shared by the benchmark scripts (sourced, not run).

# wait_for_port FILE PREFIX: waits up to 20 s for the line "PREFIX<port>" that a server prints to
# FILE once it listens, and sets `port`; empty when it never came.
wait_for_port() {
  port=""
  for _ in $(seq 400); do
    port=$(sed -n "s/^$2//p" "$1")
    [ -n "$port" ] && return
    sleep 0.05
  done
}
