# Layouts for the benchmarks that flash many controllers, read from the lab's
# controllers.json (jq -L bench 'include "lab_copies"; ...').

# The flash network and the host's interface on it, without controllers.
def flash_network:
    {networks: [.networks[] | select(.id == "flash")],
     hosts: [.hosts[] | select(.namespace == "host")
             | .interfaces = [.interfaces[] | select(.network == "flash")]]};

# $count copies of the lab's controller $board, in namespaces $tag1,
# $tag2, ... at 10.77.6.$first and up, with MAC addresses
# 00:04:A3:$mac_block:10 and up, named "$title $tag<n>", flashed with the
# lab's $flash settings (a TFTP relay, for one).
def copies($board; $count; $tag; $first; $mac_block; $title; $flash):
    (.controllers[] | select(.namespace == $board)) as $original
    | [range($count) | {key: ., n: (. + 1)}]
    | map($original + {namespace: "\($tag)\(.n)", address: "10.77.6.\($first + .key)",
                       name: "\($title) \($tag) \(.n)", mac: "00:04:A3:\($mac_block):\(10 + .key)",
                       flash: $flash});
