#!/usr/bin/env python3
"""Writes the seed inputs of the answers fuzz target: one small input per scenario that takes
its main path, spelled out as the exchange the tool has with the instrument.

    python3 fuzz/make_answers_corpus.py fuzz/corpus/answers

The layout of an input is described at the top of fuzz/answers_fuzz.cpp; the numbers of the
scenarios and the user's operations below follow its enums.
"""

import pathlib
import sys

# Scenario
WINDOW, IDENTIFIED_WINDOW, LIST, GENERAL_APP, INPUTS_CTRL, INPUTS_CONSOLE, EXT_CONSOLE, RELAY_TEST = range(8)

# Op
(WAIT, ENTER, ESCAPE, RESCAN, UPLOAD, RECALIBRATE, SERVICE_KEY, TICK_ROW, HOLD_CTRL, RELEASE_CTRL,
 CLICK_LATER, TYPE_COMMAND, TYPE_HEX_COMMAND, SEND_CMD, ID_DEV_CMD, CHANNEL, TYPE_CHANNEL,
 INPUT_MONITORING, CLEAR_REPORT, POWER_ON, LIFE_UPDATE, CLEAR_COUNTERS, RELAY_BOX, INVERSE, START,
 STOP) = range(26)
KEY_P, KEY_C, KEY_U = range(3)  # the argument of SERVICE_KEY

# Package flags
GENERAL_LOADED, INPUTS_LOADED, INPUTS_FIRST, NAMES_HARDWARE = 1, 2, 4, 8

# Reply status bytes
OK, BUSY, LAST, REFUSED = 0xAA, 0xA0, 0xAB, 0xEE

DRIVER = b"Veltra measuring instrument driver V4.05"
UID = bytes([0x45, 0x23, 0x01, 0x00, 0x03]) + b"VSIM001"


def le16(value):
    return bytes([value & 0xFF, value >> 8])


def header(scenario, present=0, general=0x0122, inputs=0x0102, hardware=3,
           general_image=(0x0123, 10), inputs_image=(0x0103, 10),
           flags=GENERAL_LOADED | INPUTS_LOADED):
    return (bytes([scenario, present]) + le16(general) + le16(inputs) + bytes([hardware]) +
            le16(general_image[0]) + bytes([general_image[1]]) +
            le16(inputs_image[0]) + bytes([inputs_image[1]]) + bytes([flags]))


def act(op, argument=0, text=None):
    action = bytes([op, argument])
    if text is not None:
        action += bytes([len(text)]) + text
    return action


def script(*actions):
    return bytes([len(actions)]) + b"".join(actions)


# Answers, one per control request.
def ok(*reply):
    return bytes([1, len(reply)]) + bytes(reply)


def fail():
    return bytes([0])


def identify(description=DRIVER):
    body = b"\0" + description + b"\0"
    return bytes([1, len(body)]) + body


def inputs_version(version):
    """Leave, enter, the version command (busy), its poll, leave."""
    return ok(OK) + ok(OK) + ok(BUSY) + ok(OK, *le16(version)) + ok(OK)


def identity(general=0x0122, inputs=0x0102, hardware=3):
    """The versions, the UID and the inputs controller's version."""
    return ok(*le16(general), *le16(hardware)) + ok(*UID) + inputs_version(inputs)


def scan(general=0x0122, inputs=0x0102, hardware=3, description=DRIVER):
    """A scan that takes the first instrument: its identify request, then its identity."""
    return identify(description) + identity(general, inputs, hardware)


def pieces(size_by_8, last_reply):
    """The answers to a chunked image of 1 + 8 * size_by_8 bytes: only the last piece replies."""
    count = (1 + 8 * size_by_8 + 511) // 512
    return ok() * (count - 1) + last_reply


def general_burn(size_by_8, version):
    return (ok(OK) + pieces(size_by_8, ok(BUSY)) + ok(BUSY) + ok(OK) +  # start, image, check
            scan(general=version))  # found again after the restart


def inputs_burn(size_by_8, version):
    return (ok(OK) + ok(OK) + ok(OK) +  # leave, enter, start
            pieces(size_by_8, ok(BUSY)) + ok(BUSY) * 3 + ok(OK) +  # image, burning polls
            ok(OK) + inputs_version(version))  # leave, read back


def relayed(*answer):
    """A relayed query: the command accepted, then the answer in fragments of up to 16 bytes,
    the last one marked."""
    fragments = [answer[i:i + 16] for i in range(0, len(answer), 16)] or [()]
    return ok(OK) + b"".join(ok(LAST if i == len(fragments) - 1 else OK, *fragment)
                             for i, fragment in enumerate(fragments))


SEEDS = {
    # The window scans as it opens, then burns both images.
    "window_scan_upload_both": header(WINDOW) + script(act(UPLOAD)) + scan() + ok(*UID) +
        general_burn(10, 0x0123) + inputs_burn(10, 0x0103),
    # Two instruments, the first with a driver too old; then the service keys and the
    # recalibration, whose message box Enter answers.
    "window_second_instrument_service_keys": header(WINDOW, present=1) +
        script(act(SERVICE_KEY, KEY_U), act(SERVICE_KEY, KEY_P), act(SERVICE_KEY, KEY_C),
               act(RECALIBRATE), act(ENTER), act(RESCAN)) +
        identify(b"Veltra measuring instrument driver V3.99") + scan() +
        ok(OK) +  # crossbar power
        ok(OK) + ok(OK) + ok(OK, 0, 0) + ok(LAST, 0x55, 0xAA, 0) + ok(OK) +  # calibration
        ok(BUSY) + ok(OK) +  # recalibration
        scan(),
    # An older general application, let through with Ctrl held; a close arrives meanwhile.
    "identified_window_older_image_with_ctrl": header(IDENTIFIED_WINDOW, general=0x0124,
                                                      flags=GENERAL_LOADED) +
        script(act(TICK_ROW, 0), act(HOLD_CTRL), act(CLICK_LATER, 7), act(UPLOAD)) + ok(*UID) +
        general_burn(10, 0x0123),
    # The command line lists two instruments: one identified, one that does not answer.
    "list_two_instruments": header(LIST, present=1) + script() + scan() + fail(),
    # The general application in two pieces, checked after a busy poll, found again by its UID.
    "general_app_burn": header(GENERAL_APP, general_image=(0x0123, 100)) + script() +
        ok(OK) + pieces(100, ok(BUSY)) + ok(BUSY) + ok(BUSY) + ok(OK) +
        identify() + ok(*UID) + identity(general=0x0123),  # found again by its UID
    # The inputs controller's image, burnt over a few polls and read back.
    "inputs_ctrl_burn": header(INPUTS_CTRL, inputs_image=(0x0103, 100)) + script() +
        inputs_burn(100, 0x0103),
    # The inputs console: a typed command with a three-byte answer, the ID-device form on
    # channel 3, and a few monitoring ticks.
    "inputs_console_send_and_monitor": header(INPUTS_CONSOLE) +
        script(act(TYPE_COMMAND, 0, b"0x1F 10"), act(SEND_CMD), act(ID_DEV_CMD), act(CHANNEL, 2),
               act(TYPE_HEX_COMMAND, 0, bytes([0x01, 0x02])), act(SEND_CMD),
               act(INPUT_MONITORING), act(WAIT, 10), act(INPUT_MONITORING), act(ESCAPE)) +
        ok(OK) +  # exchange mode
        ok(BUSY) + ok(OK, 0x34, 0x12) +  # the first command
        ok(OK) +  # crossbar power for the ID-device form
        ok(OK) +  # the ID-device command
        ok(OK) +  # monitoring starts
        ok(0x01, 0x95, 0x33, 0x24) + ok(0, 0) +  # two ticks: two events, then none
        ok(OK) +  # monitoring stops
        ok(OK),  # the mode is left
    # The external controller's console: a relayed command, power on with the status, and the
    # periodic status.
    "ext_console_send_power_status": header(EXT_CONSOLE) +
        script(act(TYPE_COMMAND, 0, b"0x59 0x3F"), act(SEND_CMD), act(POWER_ON),
               act(LIFE_UPDATE), act(WAIT, 25), act(ESCAPE)) +
        ok(OK) + ok(OK) +  # exchange mode, crossbar power
        relayed(1, 2, 3) +
        ok(OK) + relayed(0xA5, 0x10, 0x80, 1, 2, 3, 4) +  # power on, the first status
        relayed(0xA5, 0x10, 0x80, 1, 2, 3, 4) + relayed(0x50) +  # two periodic updates
        ok(OK),  # the mode ends
    # An answer longer than the console keeps: five fragments, 70 bytes.
    "ext_console_long_answer": header(EXT_CONSOLE) +
        script(act(TYPE_COMMAND, 0, b"0x59"), act(SEND_CMD), act(ESCAPE)) +
        ok(OK) + ok(OK) +  # exchange mode, crossbar power
        relayed(*range(70)) +
        ok(OK),  # the mode ends
    # The relay test: two channels off, then a tick that switches and one that loses a fragment.
    "relay_test_ticks": header(RELAY_TEST) +
        script(act(RELAY_BOX, 1), act(INVERSE), act(START), act(WAIT, 70), act(STOP),
               act(ESCAPE)) +
        ok(OK) + ok(OK) +  # exchange mode, crossbar power
        relayed(OK) + ok(OK) + fail() +
        ok(OK),  # the mode ends
    # The second of two pieces fails: the controller still waits for image data, so the leave
    # goes over a fresh connection, which ends the transfer.
    "inputs_ctrl_piece_fails_leave_reopened": header(INPUTS_CTRL, inputs_image=(0x0103, 100)) +
        script() + ok(OK) + ok(OK) + ok(OK) + ok() + fail() +  # leave, enter, start, image
        identify() + ok(*UID) + ok(OK),  # reopened by its UID, left
    # The same, and the instrument cannot be reopened: the log says the mode may not be left.
    "inputs_ctrl_piece_fails_not_reopened": header(INPUTS_CTRL, inputs_image=(0x0103, 100)) +
        script() + ok(OK) + ok(OK) + ok(OK) + ok() + fail() +
        identify() + fail(),  # its UID unread
    # The same, with an instrument that accepts whatever comes next: a leave sent over the link
    # would be accepted, but the controller takes it for image data.
    "inputs_ctrl_piece_fails_then_all_accepted": header(INPUTS_CTRL, inputs_image=(0x0103, 100)) +
        script() + ok(OK) + ok(OK) + ok(OK) + ok() + fail() + ok(OK) * 8,
    # Burnt and read back, but every leave after it is refused, on the link and reopened.
    "inputs_ctrl_leaves_refused": header(INPUTS_CTRL, inputs_image=(0x0103, 100)) + script() +
        ok(OK) + ok(OK) + ok(OK) + pieces(100, ok(BUSY)) + ok(OK) +  # image, burnt at once
        ok(OK) +  # leave
        ok(OK) + ok(OK) + ok(BUSY) + ok(OK, *le16(0x0103)) + ok(REFUSED) +  # read back
        identify() + ok(*UID) + ok(REFUSED),  # reopened, refused again
    # The scan's one leave after the controller's version is refused: nothing more to do.
    "window_scan_leave_refused": header(WINDOW) + script() + identify() +
        ok(0x22, 0x01, 0x03, 0x00) + ok(*UID) +
        ok(OK) + ok(OK) + ok(BUSY) + ok(OK, *le16(0x0102)) + ok(REFUSED),
    # The inputs console closes and its leave gets no answer.
    "inputs_console_leave_fails": header(INPUTS_CONSOLE) + script(act(ESCAPE)) +
        ok(OK) + fail(),  # exchange mode, leave
}


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus/answers")
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (folder / (name + ".bin")).write_bytes(data)


if __name__ == "__main__":
    main()
