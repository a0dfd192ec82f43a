"""Read and write .cphr containers from Python, over the cphr C library.

The same containers as the ``cipher`` command, with its checks and its safety
on disk, as Python calls: files by name, ``bytes`` in memory, and binary file
objects as streams. Nothing is printed or asked; every failure raises
:class:`Error` (or one of its subclasses) after the library has put back or
removed whatever the call had changed.

The secret is given by keyword to every call: ``passphrase`` (a ``str`` is
taken as its UTF-8 bytes, ``bytes`` as given) or ``key`` (a raw key of exactly
64 bytes), and ``stretch=(chr, ext)`` for the command's ``/PE chr ext``.

Ctrl-C (KeyboardInterrupt) during a file or stream call on the main thread
stops the call where it can stop safely; the call undoes its work, and the
KeyboardInterrupt is then raised from it. (Such a call runs on a thread of
its own while the main thread waits, so that no signal handler runs inside
its callbacks.) The calls on bytes and verify_file run to their end first.

The library is looked for, in this order: the path in the environment
variable ``CPHR_LIBRARY`` (when it is set, there only); the path written into ``cphr._libpath`` when the
module was installed beside it; ``ctypes.util.find_library("cphr")``; and on
Windows ``cphr.dll`` beside this file.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import BinaryIO, Callable, Optional, Tuple, Union

__all__ = [
    "Error",
    "WrongKeyOrDamaged",
    "OutputExists",
    "encrypt_file",
    "decrypt_file",
    "verify_file",
    "encrypt",
    "decrypt",
    "encrypt_stream",
    "decrypt_stream",
    "version",
]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Passphrase = Union[str, bytes, bytearray, memoryview]
Stretch = Tuple[Union[int, str, bytes], int]

KEY_LENGTH = 64

# The flags of the file calls (cphr.h).
_IN_PLACE = 0x1
_NEVER_OVERWRITE = 0x2
_REPLACE = 0x4


class Error(Exception):
    """A call failed; str(error) is the command's English reason.

    exit_code is what the cipher command exits with for the same failure:
    1 an error (nothing changed, or everything put back), 2 an existing
    output that was not replaced, 3 a wrong key or a damaged container.
    report is the trace's report line without "ERROR " (for example
    "_Main 85 main"); it is empty for an output that was not replaced.
    """

    def __init__(self, exit_code: int, report: str, message: str) -> None:
        super().__init__(message)
        self.exit_code = exit_code
        self.report = report
        self.message = message

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.exit_code!r}, {self.report!r}, {self.message!r})"


class WrongKeyOrDamaged(Error):
    """Exit code 3: the container did not open with the secret given (a wrong
    passphrase or key, other stretch values, or a damaged or truncated file).
    Nothing was written, and an older file at the output name is as it was."""


class OutputExists(Error):
    """Exit code 2: the output exists and was not replaced (give
    replace=True to replace it; never_overwrite=True always refuses)."""


# ---- the library ----


class _Secret(ctypes.Structure):
    _fields_ = [
        ("passphrase", ctypes.c_void_p),
        ("passphrase_len", ctypes.c_size_t),
        ("raw_key", ctypes.c_void_p),
        ("stretch", ctypes.c_int),
        ("stretch_chr", ctypes.c_ubyte),
        ("stretch_ext", ctypes.c_int),
    ]


class _Error(ctypes.Structure):
    _fields_ = [
        ("exit_code", ctypes.c_int),
        ("report", ctypes.c_char * 128),
        ("message", ctypes.c_char * 512),
    ]


_READ_FN = ctypes.CFUNCTYPE(ctypes.c_longlong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_CANCEL_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


class _Callbacks(ctypes.Structure):
    _fields_ = [
        ("user", ctypes.c_void_p),
        ("trace", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)),
        ("progress", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_longlong, ctypes.c_longlong)),
        ("replace", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p)),
        ("cancel", _CANCEL_FN),
    ]


_SecretP = ctypes.POINTER(_Secret)
_ErrorP = ctypes.POINTER(_Error)
_BlockP = ctypes.POINTER(ctypes.c_void_p)
_SizeP = ctypes.POINTER(ctypes.c_size_t)
_CallbacksP = ctypes.POINTER(_Callbacks)

# Each function of cphr.h that this module calls: (result, arguments).
_SIGNATURES = {
    "cphr_encrypt_file_ex": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, _SecretP, ctypes.c_uint, _CallbacksP,
                                            _ErrorP]),
    "cphr_decrypt_file_ex": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, _SecretP, ctypes.c_uint, _CallbacksP,
                                            _ErrorP]),
    "cphr_verify_file": (ctypes.c_int, [ctypes.c_char_p, _SecretP, _ErrorP]),
    "cphr_encrypt_buffer": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, _SecretP, _BlockP, _SizeP, _ErrorP]),
    "cphr_decrypt_buffer": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, _SecretP, _BlockP, _SizeP, _ErrorP]),
    "cphr_encrypt_stream": (ctypes.c_int, [_READ_FN, ctypes.c_void_p, _WRITE_FN, ctypes.c_void_p, _SecretP, _ErrorP]),
    "cphr_decrypt_stream": (ctypes.c_int, [_READ_FN, ctypes.c_void_p, _WRITE_FN, ctypes.c_void_p, _SecretP, _ErrorP]),
    "cphr_free": (None, [ctypes.c_void_p]),
    "cphr_version": (ctypes.c_char_p, []),
}


def _candidates() -> list:
    """The places the library may be, in the order they are tried."""
    given = os.environ.get("CPHR_LIBRARY")
    if given:
        # A library named on purpose is the one wanted, or none.
        return [given]
    found = []
    try:
        from . import _libpath  # written at install: the library installed with this module

        found.append(_libpath.LIBRARY)
    except (ImportError, AttributeError):
        pass
    name = ctypes.util.find_library("cphr")
    if name:
        found.append(name)
    if sys.platform == "win32":
        found.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cphr.dll"))
    return found


def _load() -> ctypes.CDLL:
    tried = []
    for candidate in _candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as failure:
            tried.append(f"{candidate}: {failure}")
            continue
        for name, (result, arguments) in _SIGNATURES.items():
            function = getattr(library, name)
            function.restype = result
            function.argtypes = arguments
        return library
    detail = "; ".join(tried) if tried else "no candidate found"
    raise OSError(
        "cphr: the cphr library (libcphr.so.1, cphr.dll) did not load ("
        + detail
        + "); set CPHR_LIBRARY to its path"
    )


_lib = _load()


# ---- arguments ----


def _secret(passphrase: Optional[Passphrase], key: Optional[bytes], stretch: Optional[Stretch]) -> tuple:
    """The cphr_secret for the keywords, and the buffers it points into
    (kept alive by the caller for as long as the call runs)."""
    if (passphrase is None) == (key is None):
        raise ValueError("give either passphrase or key (exactly one of them)")
    secret = _Secret()
    held = None
    if passphrase is not None:
        if isinstance(passphrase, str):
            data = passphrase.encode("utf-8")
        elif isinstance(passphrase, (bytes, bytearray, memoryview)):
            data = bytes(passphrase)
        else:
            raise TypeError("passphrase must be str or bytes")
        held = ctypes.create_string_buffer(data)
        secret.passphrase = ctypes.cast(held, ctypes.c_void_p)
        secret.passphrase_len = len(data)
    else:
        if not isinstance(key, (bytes, bytearray, memoryview)):
            raise TypeError("key must be bytes")
        data = bytes(key)
        if len(data) != KEY_LENGTH:
            raise ValueError(f"key must be exactly {KEY_LENGTH} bytes, not {len(data)}")
        held = ctypes.create_string_buffer(data)
        secret.raw_key = ctypes.cast(held, ctypes.c_void_p)
    if stretch is not None:
        chr_, ext = stretch
        if isinstance(chr_, str):
            chr_ = chr_.encode("latin-1") if len(chr_) == 1 and ord(chr_) < 256 else b""
        if isinstance(chr_, (bytes, bytearray)):
            if len(chr_) != 1:
                raise ValueError("stretch chr must be one byte (an int 0 to 255, or one character)")
            chr_ = chr_[0]
        if not isinstance(chr_, int) or not 0 <= chr_ <= 255:
            raise ValueError("stretch chr must be one byte (an int 0 to 255, or one character)")
        secret.stretch = 1
        secret.stretch_chr = chr_
        secret.stretch_ext = int(ext)
    return secret, held


def _wipe(held: Optional[ctypes.Array]) -> None:
    if held is not None:
        ctypes.memset(held, 0, ctypes.sizeof(held))


def _path(name: PathLike) -> bytes:
    return os.fsencode(name)


def _raise(code: int, error: _Error) -> None:
    if code == 0:
        return
    report = error.report.decode("utf-8", "replace")
    message = error.message.decode("utf-8", "replace")
    kind = {3: WrongKeyOrDamaged, 2: OutputExists}.get(code, Error)
    raise kind(code, report, message)


def _finish(code: int, error: _Error, failure: Optional[BaseException]) -> None:
    """Raises what ended the call: the Python exception that stopped it,
    with the library's Error as its cause, or else the library's Error."""
    if failure is not None:
        if code != 0:
            try:
                _raise(code, error)
            except Error as library_error:
                raise failure from library_error
        raise failure
    _raise(code, error)


# A signal handler (Ctrl-C's KeyboardInterrupt) runs in the main thread at
# the first Python code it reaches. During a library call that is the entry of
# a callback, before any try: ctypes would print the exception, drop it, and
# give the library a 0 (an end of input, or a write that succeeded). So on
# the main thread a call with callbacks runs on a thread of its own, where no
# handler runs; the main thread waits, and what a handler raises while it
# waits sets stop, which makes the next callback end the call (a file call
# through its cancel callback, a stream call through a -1), and is raised
# once the call has cleaned up.
def _run_stoppable(call: Callable[[], int], stop: threading.Event) -> Tuple[int, Optional[BaseException]]:
    if threading.current_thread() is not threading.main_thread():
        return call(), None
    outcome: list = []
    go = threading.Event()
    done = threading.Event()

    def work() -> None:
        # The call begins only once the main thread waits where it can stop it.
        try:
            go.wait()
            if not stop.is_set():
                outcome.append(call())
        except BaseException as failure:
            outcome.append(failure)
        finally:
            done.set()

    worker = threading.Thread(target=work, name="cphr call", daemon=True)
    began = False
    interrupt: Optional[BaseException] = None
    while True:
        try:
            if not began:
                worker.start()
                began = True
                go.set()
            # An event, not Thread.join: a join that a handler interrupts may
            # take the thread for ended. In steps, as a wait without a timeout
            # is not interrupted on every system.
            while not done.wait(0.1):
                pass
            break
        except BaseException as raised:
            stop.set()
            go.set()
            if not began:
                raise
            if interrupt is None:
                interrupt = raised
    if outcome and isinstance(outcome[0], BaseException):
        raise outcome[0]
    return (outcome[0] if outcome else 0), interrupt


def _flags(in_place: bool, never_overwrite: bool, replace: bool) -> int:
    return (
        (_IN_PLACE if in_place else 0)
        | (_NEVER_OVERWRITE if never_overwrite else 0)
        | (_REPLACE if replace else 0)
    )


# ---- files ----


def _file_call(
    function, input: PathLike, output: Optional[PathLike], passphrase, key, stretch, flags: int
) -> None:
    secret, held = _secret(passphrase, key, stretch)
    names = (_path(input), None if output is None else _path(output))
    error = _Error()
    stop = threading.Event()
    callbacks = _Callbacks()
    callbacks.cancel = _CANCEL_FN(lambda _user: 1 if stop.is_set() else 0)
    try:
        code, interrupt = _run_stoppable(
            lambda: function(names[0], names[1], ctypes.byref(secret), flags, ctypes.byref(callbacks),
                             ctypes.byref(error)),
            stop)
    finally:
        _wipe(held)
    _finish(code, error, interrupt)


def encrypt_file(
    input: PathLike,
    output: Optional[PathLike] = None,
    *,
    passphrase: Optional[Passphrase] = None,
    key: Optional[bytes] = None,
    stretch: Optional[Stretch] = None,
    in_place: bool = False,
    never_overwrite: bool = False,
    replace: bool = False,
) -> None:
    """Encrypt the file input into a container at output (input + ".cphr"
    when output is None).

    in_place moves the input instead of copying it (the command's /R): the
    input name is gone once the call succeeds. An existing output is
    replaced only with replace=True, and never with never_overwrite=True;
    otherwise the call raises OutputExists and touches nothing. The output
    appears only when whole and on disk.

    Raises Error (exit_code 1) for an input that cannot be read, an output
    that cannot be written and any other failure, with nothing left behind;
    KeyboardInterrupt, after the work is undone, for Ctrl-C.
    """
    _file_call(_lib.cphr_encrypt_file_ex, input, output, passphrase, key, stretch,
               _flags(in_place, never_overwrite, replace))


def decrypt_file(
    input: PathLike,
    output: Optional[PathLike] = None,
    *,
    passphrase: Optional[Passphrase] = None,
    key: Optional[bytes] = None,
    stretch: Optional[Stretch] = None,
    in_place: bool = False,
    never_overwrite: bool = False,
    replace: bool = False,
) -> None:
    """Decrypt the container input back into its file at output (when None:
    input without its last extension, or input + ".dec" when it has none).

    The output is written only from a container that checked whole. Raises
    WrongKeyOrDamaged (exit_code 3) when the container does not open with
    the secret, leaving no output and an older file at the output name as it
    was; the other keywords and failures are those of encrypt_file.
    """
    _file_call(_lib.cphr_decrypt_file_ex, input, output, passphrase, key, stretch,
               _flags(in_place, never_overwrite, replace))


def verify_file(
    input: PathLike,
    *,
    passphrase: Optional[Passphrase] = None,
    key: Optional[bytes] = None,
    stretch: Optional[Stretch] = None,
) -> None:
    """Check the container input whole (both layers, its digest, its
    padding) with the secret, writing nothing.

    Returns when it opens; raises WrongKeyOrDamaged (exit_code 3) when it
    does not, and Error (exit_code 1) when it cannot be read.
    """
    secret, held = _secret(passphrase, key, stretch)
    error = _Error()
    try:
        code = _lib.cphr_verify_file(_path(input), ctypes.byref(secret), ctypes.byref(error))
    finally:
        _wipe(held)
    _raise(code, error)


# ---- bytes ----


def _buffer_call(function, data: bytes, passphrase, key, stretch) -> bytes:
    data = bytes(data)
    secret, held = _secret(passphrase, key, stretch)
    error = _Error()
    block = ctypes.c_void_p()
    length = ctypes.c_size_t()
    try:
        code = function(data, len(data), ctypes.byref(secret), ctypes.byref(block), ctypes.byref(length),
                        ctypes.byref(error))
    finally:
        _wipe(held)
    _raise(code, error)
    try:
        return ctypes.string_at(block, length.value) if length.value > 0 else b""
    finally:
        # The library's copy is wiped as it is freed; the bytes returned are
        # the caller's to keep.
        _lib.cphr_free(block)


def encrypt(
    data: bytes,
    *,
    passphrase: Optional[Passphrase] = None,
    key: Optional[bytes] = None,
    stretch: Optional[Stretch] = None,
) -> bytes:
    """The container of data, as bytes."""
    return _buffer_call(_lib.cphr_encrypt_buffer, data, passphrase, key, stretch)


def decrypt(
    data: bytes,
    *,
    passphrase: Optional[Passphrase] = None,
    key: Optional[bytes] = None,
    stretch: Optional[Stretch] = None,
) -> bytes:
    """The plain text of the container data, as bytes; raises
    WrongKeyOrDamaged (exit_code 3) when it does not open with the secret."""
    return _buffer_call(_lib.cphr_decrypt_buffer, data, passphrase, key, stretch)


# ---- streams ----


class _Streams:
    """The callbacks over two binary file objects. An exception raised in
    them becomes the -1 that stops the call, and is kept to be raised again
    once the call has returned (after the library has cleaned up)."""

    def __init__(self, src: BinaryIO, dst: BinaryIO, stop: threading.Event) -> None:
        self.src = src
        self.dst = dst
        self.stop = stop
        self.failure: Optional[BaseException] = None
        self.read = _READ_FN(self._read)
        self.write = _WRITE_FN(self._write)

    def _read(self, _reader, buffer, size) -> int:
        if self.stop.is_set():
            return -1
        try:
            chunk = self.src.read(size)
            if chunk is None:
                raise BlockingIOError("the source has no data ready (a non-blocking stream)")
            if len(chunk) > size:
                raise ValueError(f"the source's read({size}) returned {len(chunk)} bytes")
            if chunk:
                ctypes.memmove(buffer, bytes(chunk), len(chunk))
            return len(chunk)
        except BaseException as failure:  # the C frames between cannot carry it
            self.failure = failure
            return -1

    def _write(self, _writer, data, size) -> int:
        if self.stop.is_set():
            return -1
        try:
            view = memoryview(ctypes.string_at(data, size))
            while view:
                written = self.dst.write(view)
                if written is None:
                    raise BlockingIOError("the destination takes no data now (a non-blocking stream)")
                # Raw streams may take part of it; buffered ones take all (or raise).
                view = view[written:]
            return 0
        except BaseException as failure:
            self.failure = failure
            return -1


def _stream_call(function, src: BinaryIO, dst: BinaryIO, passphrase, key, stretch) -> None:
    secret, held = _secret(passphrase, key, stretch)
    error = _Error()
    stop = threading.Event()
    streams = _Streams(src, dst, stop)
    try:
        code, interrupt = _run_stoppable(
            lambda: function(streams.read, None, streams.write, None, ctypes.byref(secret), ctypes.byref(error)),
            stop)
    finally:
        _wipe(held)
    _finish(code, error, interrupt if interrupt is not None else streams.failure)


def encrypt_stream(
    src: BinaryIO,
    dst: BinaryIO,
    *,
    passphrase: Optional[Passphrase] = None,
    key: Optional[bytes] = None,
    stretch: Optional[Stretch] = None,
) -> None:
    """Encrypt what the binary file object src gives, until its end, into a
    container written to the binary file object dst.

    An exception raised by src.read or dst.write, or by Ctrl-C, stops the
    call and is raised again once it has returned, its __cause__ the Error
    the library gave. Neither src nor dst is closed, nor is dst flushed. On
    the main thread, src and dst are used from the call's own thread.
    """
    _stream_call(_lib.cphr_encrypt_stream, src, dst, passphrase, key, stretch)


def decrypt_stream(
    src: BinaryIO,
    dst: BinaryIO,
    *,
    passphrase: Optional[Passphrase] = None,
    key: Optional[bytes] = None,
    stretch: Optional[Stretch] = None,
) -> None:
    """Decrypt the container that src gives into dst.

    Nothing is written to dst before the whole container has been checked:
    it is first spooled, as cipher text only, to an unnamed temporary file.
    Raises WrongKeyOrDamaged (exit_code 3), with dst untouched, when it does
    not open; exceptions from src and dst as for encrypt_stream.
    """
    _stream_call(_lib.cphr_decrypt_stream, src, dst, passphrase, key, stretch)


def version() -> str:
    """The library's version, as "cipher --version" gives it without "cipher "."""
    return _lib.cphr_version().decode("utf-8")
