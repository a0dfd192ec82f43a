"""The Python module cphr over the real library: round trips in every form,
containers shared with the cipher program, and each failure as its exception.

The library comes from CPHR_LIBRARY and the program from CIPHER_BINARY (the
tests against it are skipped without it)."""

import io
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

if not os.environ.get("CPHR_LIBRARY"):
    pytest.skip("CPHR_LIBRARY is not set: give the path of the cphr library to test", allow_module_level=True)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import cphr  # noqa: E402

KEY = bytes(range(64))
PHRASE = "pässwörd 鍵"

# (name, secret to encrypt with, secret to decrypt with, the program's switches for it)
SECRETS = [
    ("str", {"passphrase": PHRASE}, {"passphrase": PHRASE}, ["/P", PHRASE]),
    ("str-then-bytes", {"passphrase": PHRASE}, {"passphrase": PHRASE.encode("utf-8")}, ["/P", PHRASE]),
    ("bytes", {"passphrase": b"\xff\xfe raw"}, {"passphrase": b"\xff\xfe raw"}, None),
    ("key", {"key": KEY}, {"key": bytearray(KEY)}, ["/P", KEY.hex()]),
    ("stretch", {"passphrase": "pw", "stretch": (0x41, 10)}, {"passphrase": "pw", "stretch": ("A", 10)},
     ["/P", "pw", "/PE", "41", "10"]),
    ("key-stretch", {"key": KEY, "stretch": (b"\x00", 11)}, {"key": KEY, "stretch": (0, 11)},
     ["/P", KEY.hex(), "/PE", "00", "11"]),
]
SECRET_IDS = [case[0] for case in SECRETS]
PLAIN = bytes(range(256)) * 4099 + b"tail"  # past one MiB, not a multiple of a block


@pytest.fixture(autouse=True)
def prints_nothing(capfd):
    """No call of the library prints anything, whatever it ends with."""
    yield
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


def encrypt_as(form, plain, tmp_path, **secret):
    if form == "bytes":
        return cphr.encrypt(plain, **secret)
    if form == "stream":
        dst = io.BytesIO()
        cphr.encrypt_stream(io.BytesIO(plain), dst, **secret)
        return dst.getvalue()
    source = tmp_path / "enc.in"
    source.write_bytes(plain)
    cphr.encrypt_file(source, **secret)  # the default name
    return (tmp_path / "enc.in.cphr").read_bytes()


def decrypt_as(form, container, tmp_path, **secret):
    if form == "bytes":
        return cphr.decrypt(container, **secret)
    if form == "stream":
        dst = io.BytesIO()
        cphr.decrypt_stream(io.BytesIO(container), dst, **secret)
        return dst.getvalue()
    source = tmp_path / "dec.cphr"
    source.write_bytes(container)
    cphr.verify_file(str(source), **secret)
    cphr.decrypt_file(source, tmp_path / "dec.out", **secret)
    return (tmp_path / "dec.out").read_bytes()


@pytest.mark.parametrize("case", SECRETS, ids=SECRET_IDS)
@pytest.mark.parametrize("forms", [("file", "bytes"), ("bytes", "stream"), ("stream", "file"), ("file", "file")],
                         ids="-to-".join)
def test_round_trip_across_forms(tmp_path, case, forms):
    _, enc, dec, _ = case
    container = encrypt_as(forms[0], PLAIN, tmp_path, **enc)
    assert PLAIN[:4096] not in container
    assert decrypt_as(forms[1], container, tmp_path, **dec) == PLAIN


@pytest.mark.parametrize("plain", [b"", b"x", bytes(16), bytes(range(256)) * 64], ids=len)
def test_bytes_of_boundary_lengths(plain):
    assert cphr.decrypt(cphr.encrypt(plain, key=KEY), key=KEY) == plain


def test_utf8_passphrase_opens_a_container_of_code_page_932(tmp_path):
    # What Japanese Windows makes from the same text: its bytes in code page 932.
    container = cphr.encrypt(PLAIN, passphrase="パスワード".encode("cp932"))
    assert decrypt_as("file", container, tmp_path, passphrase="パスワード") == PLAIN


def test_in_place_moves_the_file(tmp_path):
    plain_name = tmp_path / "a.txt"
    plain_name.write_bytes(PLAIN)
    cphr.encrypt_file(plain_name, in_place=True, passphrase="pw")
    assert not plain_name.exists()
    cphr.decrypt_file(tmp_path / "a.txt.cphr", in_place=True, passphrase="pw")
    assert plain_name.read_bytes() == PLAIN
    assert sorted(os.listdir(tmp_path)) == ["a.txt"]


# ---- containers shared with the program ----


def run_cipher(tmp_path, *arguments):
    binary = os.environ.get("CIPHER_BINARY")
    if not binary:
        pytest.skip("CIPHER_BINARY is not set: the containers of the program are not checked")
    empty = tmp_path / "empty-stdin"
    empty.write_bytes(b"")
    with open(empty, "rb") as stdin:
        done = subprocess.run([binary, "/B", "/S", *arguments], stdin=stdin, capture_output=True,
                              start_new_session=True)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("case", [case for case in SECRETS if case[3]], ids=[c[0] for c in SECRETS if c[3]])
def test_containers_of_the_program(tmp_path, case):
    _, enc, dec, switches = case
    (tmp_path / "p.txt").write_bytes(PLAIN)
    run_cipher(tmp_path, *switches, str(tmp_path / "p.txt"), str(tmp_path / "by-program.cphr"))
    assert decrypt_as("file", (tmp_path / "by-program.cphr").read_bytes(), tmp_path, **dec) == PLAIN
    assert cphr.decrypt((tmp_path / "by-program.cphr").read_bytes(), **dec) == PLAIN

    (tmp_path / "by-module.cphr").write_bytes(cphr.encrypt(PLAIN, **enc))
    run_cipher(tmp_path, "/D", *switches, str(tmp_path / "by-module.cphr"), str(tmp_path / "back.txt"))
    assert (tmp_path / "back.txt").read_bytes() == PLAIN


# ---- failures ----


def damaged(container, how):
    if how == "wrong-key":
        return container
    if how == "flipped":
        middle = len(container) // 2
        return container[:middle] + bytes([container[middle] ^ 1]) + container[middle + 1:]
    return container[:-16]


@pytest.mark.parametrize("form", ["file", "verify", "bytes", "stream"])
@pytest.mark.parametrize("how", ["wrong-key", "flipped", "truncated"])
def test_refused_container_raises_and_the_caller_goes_on(tmp_path, form, how):
    container = cphr.encrypt(PLAIN, passphrase="right")
    bad = damaged(container, how)
    secret = {"passphrase": "wrong" if how == "wrong-key" else "right"}
    source = tmp_path / "c.cphr"
    source.write_bytes(bad)
    older = tmp_path / "older.txt"
    older.write_bytes(b"older")
    dst = io.BytesIO()
    with pytest.raises(cphr.WrongKeyOrDamaged) as raised:
        if form == "file":
            cphr.decrypt_file(source, older, replace=True, **secret)
        elif form == "verify":
            cphr.verify_file(source, **secret)
        elif form == "bytes":
            cphr.decrypt(bad, **secret)
        else:
            cphr.decrypt_stream(io.BytesIO(bad), dst, **secret)
    assert raised.value.exit_code == 3
    assert raised.value.report
    assert "cannot decrypt" in str(raised.value)
    assert older.read_bytes() == b"older"
    assert dst.getvalue() == b""
    assert sorted(os.listdir(tmp_path)) == ["c.cphr", "older.txt"]
    # The process and the library are still there, and the right call works.
    assert cphr.decrypt(container, passphrase="right") == PLAIN


@pytest.mark.parametrize("call", [
    lambda name: cphr.encrypt_file(name, passphrase="pw"),
    lambda name: cphr.decrypt_file(name, passphrase="pw"),
    lambda name: cphr.verify_file(name, passphrase="pw"),
], ids=["encrypt_file", "decrypt_file", "verify_file"])
def test_missing_input(tmp_path, call):
    with pytest.raises(cphr.Error) as raised:
        call(tmp_path / "missing.cphr")
    assert type(raised.value) is cphr.Error
    assert (raised.value.exit_code, raised.value.report) == (1, "_Main 85 main")
    assert "missing.cphr" in str(raised.value)
    assert os.listdir(tmp_path) == []


# (flags, whether the existing output is replaced)
EXISTING = [
    ({}, False),
    ({"never_overwrite": True}, False),
    ({"never_overwrite": True, "replace": True}, False),
    ({"replace": True}, True),
]


@pytest.mark.parametrize("flags,replaced", EXISTING, ids=["default", "never", "never-and-replace", "replace"])
@pytest.mark.parametrize("mode", ["encrypt", "decrypt"])
def test_existing_output(tmp_path, flags, replaced, mode):
    source = tmp_path / "in"
    source.write_bytes(PLAIN if mode == "encrypt" else cphr.encrypt(PLAIN, passphrase="pw"))
    output = tmp_path / "out"
    output.write_bytes(b"older")
    call = cphr.encrypt_file if mode == "encrypt" else cphr.decrypt_file
    if replaced:
        call(source, output, passphrase="pw", **flags)
        assert output.read_bytes() != b"older"
    else:
        with pytest.raises(cphr.OutputExists) as raised:
            call(source, output, passphrase="pw", **flags)
        assert raised.value.exit_code == 2
        assert output.read_bytes() == b"older"
    assert sorted(os.listdir(tmp_path)) == ["in", "out"]


class Failing(io.RawIOBase):
    """A stream whose reads or writes fail once some bytes have passed."""

    def __init__(self, data=b""):
        self.data = io.BytesIO(data)

    def readable(self):
        return True

    def writable(self):
        return True

    def read(self, size=-1):
        if self.data.tell() > 0:
            raise ConnectionResetError("the source went away")
        return self.data.read(min(size, 1000))

    def write(self, data):
        raise KeyError("the destination refused")


@pytest.mark.parametrize("call", [cphr.encrypt_stream, cphr.decrypt_stream], ids=["encrypt", "decrypt"])
@pytest.mark.parametrize("side", ["reader", "writer"])
def test_exception_in_a_stream_callback_propagates(call, side):
    container = cphr.encrypt(PLAIN, passphrase="pw")
    source = io.BytesIO(PLAIN if call is cphr.encrypt_stream else container)
    dst = io.BytesIO()
    expected = KeyError if side == "writer" else ConnectionResetError
    with pytest.raises(expected) as raised:
        if side == "reader":
            call(Failing(source.getvalue()), dst, passphrase="pw")
        else:
            call(source, Failing(), passphrase="pw")
    assert isinstance(raised.value.__cause__, cphr.Error)
    assert raised.value.__cause__.exit_code == 1
    if call is cphr.decrypt_stream:
        assert dst.getvalue() == b""
    assert cphr.decrypt(container, passphrase="pw") == PLAIN


class Endless(io.RawIOBase):
    """A source that does not end: a call on it ends only when stopped (or,
    should it go on regardless, by the error of its 64th MiB)."""

    def __init__(self):
        self.reads = 0
        self.given = 0

    def readable(self):
        return True

    def read(self, size=-1):
        self.reads += 1
        self.given += size
        if self.given > 64 << 20:
            raise AssertionError("the call went on after Ctrl-C")
        return bytes(size)


def interrupt_when(seen):
    """Ctrl-C to this process, from another thread, once seen() holds."""
    def watch():
        while not seen():
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=watch, daemon=True).start()


@pytest.mark.skipif(sys.platform == "win32", reason="a signal sent to the process itself")
@pytest.mark.parametrize("form", ["encrypt_stream", "decrypt_stream", "encrypt_file"])
def test_ctrl_c_stops_a_call_and_undoes_it(tmp_path, form):
    dst = io.BytesIO()
    with pytest.raises(KeyboardInterrupt) as raised:
        if form == "encrypt_file":
            with open(tmp_path / "big", "wb") as big:
                big.truncate(128 << 20)
            interrupt_when(lambda: any(name.startswith(".cipher-part.") for name in os.listdir(tmp_path)))
            cphr.encrypt_file(tmp_path / "big", passphrase="pw")
        else:
            # Sent while the library works, between two reads, where Python
            # code meets the signal only as the next callback begins.
            source = Endless()
            interrupt_when(lambda: source.reads >= 20)
            getattr(cphr, form)(source, dst, passphrase="pw")
    assert isinstance(raised.value.__cause__, cphr.Error)
    assert dst.getvalue() == b""
    assert os.listdir(tmp_path) == (["big"] if form == "encrypt_file" else [])
    assert cphr.decrypt(cphr.encrypt(b"on", passphrase="pw"), passphrase="pw") == b"on"


@pytest.mark.parametrize("secret", [
    {"key": bytes(63)}, {"key": bytes(65)}, {"key": b""}, {}, {"key": KEY, "passphrase": "pw"},
], ids=["key-63", "key-65", "key-0", "none", "both"])
def test_secret_arguments_refused(secret):
    with pytest.raises(ValueError):
        cphr.encrypt(b"data", **secret)


def test_a_library_that_does_not_load_is_named(tmp_path):
    environment = dict(os.environ, CPHR_LIBRARY=str(tmp_path / "libcphr.so.1"),
                       PYTHONPATH=os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
    (tmp_path / "empty-stdin").write_bytes(b"")
    with open(tmp_path / "empty-stdin", "rb") as stdin:
        done = subprocess.run([sys.executable, "-c", "import cphr"], env=environment, capture_output=True,
                              stdin=stdin, start_new_session=True, text=True)
    assert done.returncode != 0
    assert "OSError" in done.stderr and "CPHR_LIBRARY" in done.stderr and "libcphr.so.1" in done.stderr


def test_version():
    assert cphr.version()[0].isdigit()
