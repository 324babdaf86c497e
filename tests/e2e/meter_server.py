#!/usr/bin/python3
"""A Modbus meter for the end-to-end tests: pymodbus serving holding
registers the test chose, over TCP on loopback or RTU on a serial device.

The layout file is JSON: {"SLAVE": {"size": N, "registers": {"ADDR": VALUE},
"input": {"ADDR": VALUE}}} (size defaults to 300 registers from address 0;
"input" gives input registers of the same size). Once the server answers it
prints one line, "ready" or "ready port=N", on standard output. With --rtu
and --also-tcp-port the same registers are served over TCP as well, for a
second client that checks what the serial master wrote.
"""

import argparse
import asyncio
import json
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer

DEFAULT_SIZE = 300


def data_block(size, registers):
    values = [0] * size
    for address, value in registers.items():
        values[int(address)] = value
    # With zero_mode off pymodbus looks protocol address A up at A + 1, so
    # the block starts at 1 to hold address 0 first.
    return ModbusSequentialDataBlock(1, values)


def slave_context(layout):
    size = layout.get("size", DEFAULT_SIZE)
    blocks = {"hr": data_block(size, layout.get("registers", {}))}
    if "input" in layout:  # else pymodbus's own: 65536 zeros
        blocks["ir"] = data_block(size, layout["input"])
    return ModbusSlaveContext(**blocks, zero_mode=False)


def server_context(layout_file):
    with open(layout_file, encoding="utf-8") as f:
        layout = json.load(f)
    slaves = {int(slave): slave_context(entry) for slave, entry in layout.items()}
    return ModbusServerContext(slaves=slaves, single=False)


async def serve_tcp(context, port):
    server = await StartAsyncTcpServer(
        context=context, address=("127.0.0.1", port), defer_start=True,
        allow_reuse_address=True, ignore_missing_slaves=True)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    bound = server.server.sockets[0].getsockname()[1]
    print(f"ready port={bound}", flush=True)
    await task


async def serve_rtu(context, device, baud, tcp_port=None):
    server = await StartAsyncSerialServer(
        context=context, framer=ModbusRtuFramer, port=device, baudrate=baud,
        defer_start=True, ignore_missing_slaves=True)
    await server.start()
    if tcp_port is None:
        print("ready", flush=True)
        await server.serve_forever()
        return
    await asyncio.gather(server.serve_forever(), serve_tcp(context, tcp_port))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--layout", required=True)
    parser.add_argument("--tcp-port", type=int)
    parser.add_argument("--rtu")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--also-tcp-port", type=int)
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)
    context = server_context(args.layout)
    if args.rtu:
        asyncio.run(serve_rtu(context, args.rtu, args.baud, args.also_tcp_port))
    else:
        asyncio.run(serve_tcp(context, args.tcp_port or 0))


if __name__ == "__main__":
    sys.exit(main())
