#!/usr/bin/env python3
"""Writes our STM32L476 register fact table from a CMSIS-SVD register map.

Only facts are taken: addresses, sizes, reset values, access masks, bit fields
and interrupt numbers of the peripherals the platform layer defines and the MCU
models model. Names and numbers only, no descriptions.

usage: register_facts.py SVD [-o TABLE] [--check TABLE] [--peripherals A,B,...]
                             [--skip-missing]
"""

import argparse
import difflib
import os
import sys
import tempfile
import xml.etree.ElementTree as ET

# What platform/include/platform/device.h defines and vboard/mcu models.
PERIPHERALS = ("RCC", "FLASH", "PWR", "GPIOA", "GPIOB", "GPIOC", "SYSCFG", "EXTI", "SPI1", "USART2")

HEADER = """\
# STM32L476 register facts: the peripherals the platform layer defines and the MCU models model.
# Generated from the maker's SVD by scripts/register_facts.py; regenerate it, do not edit it.
# One fact per row, by its first column (numbers in hexadecimal are addresses and bit masks):
#   device,nvic_prio_bits,BITS
#   peripheral,PERIPHERAL,BASE
#   register,PERIPHERAL,REGISTER,ADDRESS,SIZE_BITS,RESET,RESET_MASK,WRITABLE,WRITE1_CLEAR,READ_ONLY
#   field,PERIPHERAL,REGISTER,FIELD,BIT_OFFSET,BIT_WIDTH
#   interrupt,NUMBER,NAME
# WRITABLE: bits of fields a write may change (not read-only). WRITE1_CLEAR: bits of fields
# marked cleared by writing 1 (part of WRITABLE). READ_ONLY: bits of read-only fields. A bit in
# no field is reserved.
"""

SKIPPED = 77  # ctest's SKIP_RETURN_CODE


class FactError(Exception):
    """A fault in the input or the output the user can fix: reported in one line."""


def number(text, where):
    """SVD scalars: decimal, 0x-hexadecimal or #-binary."""
    t = (text or "").strip()
    try:
        if t.lower().startswith("0x"):
            return int(t[2:], 16)
        if t.startswith("#"):
            return int(t[1:], 2)
        return int(t, 10)
    except ValueError:
        raise FactError(f"{where}: not a number: {t!r}") from None


def inherited(element, tag, *parents):
    """A register property, else the peripheral's default, else the device's."""
    for e in (element,) + parents:
        if e is not None and e.find(tag) is not None:
            return e.findtext(tag).strip()
    return None


def field_bits(field, where):
    offset = number(field.findtext("bitOffset"), where + " bitOffset") \
        if field.find("bitOffset") is not None else None
    width = number(field.findtext("bitWidth"), where + " bitWidth") \
        if field.find("bitWidth") is not None else None
    if offset is None or width is None:
        # The other two ways the format allows to place a field.
        if field.find("lsb") is not None and field.find("msb") is not None:
            offset = number(field.findtext("lsb"), where + " lsb")
            width = number(field.findtext("msb"), where + " msb") - offset + 1
        elif field.find("bitRange") is not None:
            msb, _, lsb = field.findtext("bitRange").strip("[] \t\n").partition(":")
            offset = number(lsb, where + " bitRange")
            width = number(msb, where + " bitRange") - offset + 1
        else:
            raise FactError(f"{where}: no bit position")
    if width < 1 or offset < 0:
        raise FactError(f"{where}: bits {offset}+{width} do not fit a register")
    return offset, width


def register_row(pname, base, reg, peripheral, device):
    name = reg.findtext("name", "").strip()
    where = f"{pname}.{name}"
    if reg.find("dim") is not None or reg.get("derivedFrom"):
        raise FactError(f"{where}: register arrays and derived registers are not supported")
    offset = number(reg.findtext("addressOffset"), where + " addressOffset")
    size = number(inherited(reg, "size", peripheral, device) or "32", where + " size")
    reset = number(inherited(reg, "resetValue", peripheral, device) or "0", where + " resetValue")
    if size not in (8, 16, 32):
        raise FactError(f"{where}: a register of {size} bits")
    all_bits = (1 << size) - 1
    if reset & ~all_bits:
        raise FactError(f"{where}: reset value wider than the register's {size} bits")
    # The device-wide default mask is 32 bits wide: only the register's own bits count.
    reset_mask = all_bits & number(inherited(reg, "resetMask", peripheral, device) or hex(all_bits),
                                   where + " resetMask")
    register_access = inherited(reg, "access", peripheral, device) or "read-write"
    writable = write1_clear = read_only = 0
    fields = []
    for f in reg.findall("fields/field"):
        fname = f.findtext("name", "").strip()
        offset_bits, width = field_bits(f, f"{where}.{fname}")
        if offset_bits + width > size:
            raise FactError(f"{where}.{fname}: beyond the register's {size} bits")
        bits = ((1 << width) - 1) << offset_bits
        access = (f.findtext("access") or register_access).strip()
        if access == "read-only":
            read_only |= bits
        else:
            writable |= bits
            if (f.findtext("modifiedWriteValues") or "").strip() == "oneToClear":
                write1_clear |= bits
        fields.append((offset_bits, fname, width))
    digits = max(1, size // 4)
    hexa = lambda v: f"0x{v:0{digits}X}"
    row = ["register", pname, name, f"0x{base + offset:08X}", str(size), hexa(reset),
           hexa(reset_mask), hexa(writable), hexa(write1_clear), hexa(read_only)]
    field_rows = [["field", pname, name, fname, str(o), str(w)] for o, fname, w in sorted(fields)]
    return offset, row, field_rows


def facts(svd_path, wanted):
    try:
        root = ET.parse(svd_path).getroot()
    except ET.ParseError as e:
        raise FactError(f"{svd_path}: not a readable SVD: {e}") from None
    except OSError as e:
        raise FactError(f"cannot read {svd_path}: {e.strerror}") from None
    if root.tag != "device":
        raise FactError(f"{svd_path}: root element is <{root.tag}>, not <device>")
    peripherals = {p.findtext("name", "").strip(): p for p in root.iterfind("peripherals/peripheral")}
    if not peripherals:
        raise FactError(f"{svd_path}: no peripherals")

    def registers_of(name, seen=()):
        p = peripherals[name]
        own = p.findall("registers/register")
        source = p.get("derivedFrom")
        if own or not source:
            return p, own
        if source not in peripherals or source in seen:
            raise FactError(f"{svd_path}: {name} derives from unknown or circular {source}")
        return registers_of(source, seen + (name,))

    rows = []
    prio = root.findtext("cpu/nvicPrioBits")
    if prio is not None:
        rows.append(["device", "nvic_prio_bits", str(number(prio, "cpu nvicPrioBits"))])
    for pname in wanted:
        if pname not in peripherals:
            raise FactError(f"{svd_path}: no peripheral {pname}")
        base = number(peripherals[pname].findtext("baseAddress"), f"{pname} baseAddress")
        rows.append(["peripheral", pname, f"0x{base:08X}"])
        owner, regs = registers_of(pname)
        built = sorted((register_row(pname, base, r, owner, root) for r in regs),
                       key=lambda b: (b[0], b[1][2]))
        for _, row, field_rows in built:
            rows.append(row)
            rows.extend(field_rows)
    interrupts = {}
    for irq in root.iter("interrupt"):
        name = irq.findtext("name", "").strip()
        value = number(irq.findtext("value"), f"interrupt {name}")
        if interrupts.setdefault(value, name) != name:
            raise FactError(f"{svd_path}: interrupt {value} is both {interrupts[value]} and {name}")
    rows.extend(["interrupt", str(v), interrupts[v]] for v in sorted(interrupts))
    for row in rows:
        if any(not cell or not cell.isascii() or not cell.isprintable() or "," in cell
               for cell in row[1:]):
            raise FactError(f"{svd_path}: a name cannot be written as a plain cell: {row!r}")
    return HEADER + "".join(",".join(row) + "\n" for row in rows)


def write_atomically(path, text):
    """Written beside the target and renamed over it: a failed run leaves the old file."""
    target = os.path.realpath(path)  # a link stays a link; its target gets the table
    if os.path.isdir(target):
        raise FactError(f"cannot write {path}: Is a directory")
    try:
        fd, temporary = tempfile.mkstemp(prefix=".register_facts.", dir=os.path.dirname(target))
    except OSError as e:
        raise FactError(f"cannot write {path}: {e.strerror}") from None
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        with os.fdopen(fd, "w", encoding="ascii", newline="\n") as out:
            out.write(text)
        os.replace(temporary, target)
    except BaseException as e:  # Ctrl-C included: no temporary file left behind
        if os.path.exists(temporary):
            os.unlink(temporary)
        if isinstance(e, OSError):
            raise FactError(f"cannot write {path}: {e.strerror}") from None
        raise


def read_table(path):
    try:
        with open(path, encoding="ascii") as f:
            return f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise FactError(f"cannot read {path}: {getattr(e, 'strerror', None) or e}") from None


def check(table_path, current, text, source):
    """0 when the checked-in table holds exactly the regenerated facts, else 1 with the rows."""
    if current == text:
        print(f"{table_path}: same facts as {source}")
        return 0
    diff = list(difflib.unified_diff(current.splitlines(), text.splitlines(), table_path,
                                     source, lineterm="", n=0))
    shown = 60
    print(f"{table_path} differs from the facts regenerated from {source}:")
    print("\n".join(diff[:shown]))
    if len(diff) > shown:
        print(f"... and {len(diff) - shown} more lines")
    return 1


def main(argv):
    parser = argparse.ArgumentParser(description="Write the STM32L476 register fact table from an SVD.")
    parser.add_argument("svd", help="the maker's STM32L476 SVD file")
    parser.add_argument("-o", "--output", help="where to write the table (default: standard output)")
    parser.add_argument("--check", metavar="TABLE",
                        help="compare TABLE with the regenerated facts; exit 1 if they differ")
    parser.add_argument("--peripherals", help="comma-separated peripherals (default: "
                        + ",".join(PERIPHERALS) + ")")
    parser.add_argument("--skip-missing", action="store_true",
                        help=f"exit {SKIPPED} (skipped) when the SVD does not exist")
    args = parser.parse_args(argv)
    wanted = tuple(p for p in (args.peripherals or "").split(",") if p) or PERIPHERALS
    try:
        if args.output and args.output != "-":
            for other, role in ((args.svd, "the SVD"), (args.check, "the table to check")):
                if other and os.path.exists(other) and os.path.exists(args.output) \
                        and os.path.samefile(other, args.output):
                    raise FactError(f"{args.output} is {role}: it would be overwritten")
        if args.skip_missing and not os.path.exists(args.svd):
            print(f"no SVD at {args.svd}: skipped")
            return SKIPPED
        checked_in = read_table(args.check) if args.check else None
        text = facts(args.svd, wanted)
        if args.output and args.output != "-":
            write_atomically(args.output, text)
        elif not args.check:
            sys.stdout.write(text)
        return check(args.check, checked_in, text, args.svd) if args.check else 0
    except FactError as e:
        print(f"register_facts: {e}", file=sys.stderr)
        return 2
    except BrokenPipeError:  # the reader went away (| head): nothing more to say
        sys.stderr.close()
        return 0
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
