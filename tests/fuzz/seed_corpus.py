#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into corpus/<target>/seed-*, from our tests' fixtures:
the string literals of the tests of each parser, tests/data/urltestdata.json for URLs, and the reply
stream rows of tests/protocol. Answers recorded from the reference hosts sit beside them as host-*;
inputs the fuzzer found are kept as found-* (merged, so each adds coverage)."""
import hashlib
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"

# The tests whose literals seed each target.
SOURCES = {
    "json": ["tests/base/json_test.cpp"],
    "work_event": ["tests/local_stream/work_event_test.cpp", "tests/local_stream/journal_test.cpp"],
    "sse_reader": ["tests/local_stream/sse_reader_test.cpp", "tests/local_stream/stream_test.cpp"],
    "work_config": ["tests/local_host/work_config_test.cpp"],
    "records": ["tests/local_host/host_client_test.cpp", "tests/local/commands_test.cpp",
                "tests/local/commands_args_test.cpp"],
    "page_message": ["tests/shell/page_message_test.cpp"],
    "remote_config": ["tests/api/api_rules_test.cpp"],
    "auth_session": ["tests/session/session_rules_test.cpp"],
    "conversations": ["tests/controller/conversations_test.cpp"],
    "url": ["tests/base/url_test.cpp"],
}

LITERAL = re.compile(r'R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', re.S)
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", '"': '"', "\\": "\\", "'": "'", "?": "?"}


def unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 == len(body):
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            byte = int(m.group(0), 16) & 0xFF if m else ord("x")
            # A byte past ASCII stays one byte: carried as a lone surrogate until encoded.
            out.append(chr(0xDC00 + byte) if byte >= 0x80 else chr(byte))
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in "uU":
            n = 4 if e == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + n], 16)))
            i += 2 + n
        else:
            out.append(ESCAPES.get(e, e))
            i += 2
    return "".join(out)


def to_bytes(text):
    return text.encode("utf-8", "surrogateescape")


def literals(path):
    """Each literal, adjacent literals joined as the compiler joins them."""
    text = (ROOT / path).read_text(encoding="utf-8")
    found, last_end, current = [], None, None
    for m in LITERAL.finditer(text):
        value = m.group(2) if m.group(2) is not None else unescape(m.group(3))
        if current is not None and text[last_end:m.start()].strip() == "":
            current += value
        else:
            if current is not None:
                found.append(current)
            current = value
        last_end = m.end()
    if current is not None:
        found.append(current)
    return [to_bytes(v) for v in found if v]


def write(target, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)


def reply_stream_rows():
    conversation, request = "6f1c2a47-3b8e-4d5a-9c0f-1e2d3c4b5a69", "0b7e1f32-5c4d-4e6f-8a9b-7c6d5e4f3a21"
    schema = "nerith.orvessa-chat-stream.v1"

    def line(v):
        return json.dumps(v, separators=(",", ":"), ensure_ascii=False) + "\n"

    def delta(t):
        return line({"schema_version": schema, "type": "delta", "text": t})

    def result(t):
        return {"outcome": "completed", "session_id": conversation, "request_id": request,
                "model_id": "reference-model", "response_digest": "a" * 64, "text": t}

    def completed(r):
        return line({"schema_version": schema, "type": "completed", "result": r})

    bodies = [
        delta("Hel") + delta("lo") + completed(result("Hello")),
        delta("Hi") + delta("\n") + completed(result("Hi")),
        delta("Hi") + delta("\n") + completed(result("Hi\n")),
        completed(result("")),
        "\r\n" + delta("a")[:-1] + "\r\n\n" + completed(result("a")),
        completed(result("x")) + "\n\r\n\n",
        completed(result("x")) + completed(result("x")),
        delta(""),
        line({"schema_version": "nerith.orvessa-chat-stream.v2", "type": "delta", "text": "a"}),
        "[1,2]\n",
        "{oops\n",
        line({"schema_version": schema, "type": "thinking"}),
        delta("partial") + line({"schema_version": schema, "type": "error", "error": "The model is busy."}),
        line({"schema_version": schema, "type": "error", "error": 5}),
        line({"schema_version": schema, "type": "completed", "result": "x"}),
        delta("ab") + delta("\u00e9\u65e5c"),
        "",
        completed(result("x"))[:-1],
        json.dumps(result("reply")),
    ]
    out = [b"\0\0" + b.encode() for b in bodies]
    out.append(b"\0\0" + b'{"a":"\xff"}\n')
    # Runs that reach the bounds: a fragment of 32769 bytes, a line past 40960 bytes, and a body
    # that reaches 8 MiB; and a few cuttings.
    out.append(b"\0\0" + delta("f")[:-3].encode() + b"\xc0\x07f" + b'f"}\n')
    out.append(b"\0\0" + b'{"pad":"' + b"\xc0\x09p" + b'"}\n')
    out.append(b"\0\0" + completed(result("done")).encode() + b"\xc0\xff\n" * 8 + b"garbage\n")
    out.append(b"\x00\x03\x01\x00\x02\x00\x61\x00" + bodies[0].encode())
    out.append(b"\x01\x01\x07\x00" + bodies[4].encode())
    out.append(b"\x02\x02\x05\x00\x0b\x00" + bodies[0].encode())
    return out


def main():
    for target, sources in SOURCES.items():
        for source in sources:
            for data in literals(source):
                # The readers fed in pieces take two bytes of options first: none, whole.
                write(target, (b"\0\0" + data) if target == "sse_reader" else data)
    cases = json.loads((ROOT / "tests/data/urltestdata.json").read_text(encoding="utf-8"))
    for case in cases:
        if isinstance(case, dict):
            data = case["input"].encode("utf-8", "surrogatepass")
            if case.get("base"):
                data += b"\0" + case["base"].encode("utf-8", "surrogatepass")
            write("url", data)
    for data in reply_stream_rows():
        write("reply_stream", data)
    # An events body of a line past 2 MiB, and one event past 2 MiB, through runs.
    write("sse_reader", b"\0\0data: " + b"\xc0\xffx" * 2 + b"\xc0\x01x" + b"\n\n")
    write("sse_reader", b"\0\0" + (b"data: " + b"\xc0\xffx" + b"\n") * 2 + b"data: " + b"\xc0\x01x" + b"\n\n")


if __name__ == "__main__":
    main()
