"""Python's xmlrpc.client as the other side of our XML-RPC messages.

  loads FILE               prints ascii() of xmlrpc.client.loads() of the call in FILE
  response PYTHON-LITERAL  writes dumps((value,), methodresponse=True) of the literal
  fault CODE TEXT          writes dumps(Fault(CODE, TEXT), methodresponse=True)
"""
import ast
import sys
import xmlrpc.client


def main(argv):
    mode = argv[1]
    if mode == "loads":
        with open(argv[2], "rb") as f:
            print(ascii(xmlrpc.client.loads(f.read(), use_builtin_types=True)))
        return
    if mode == "response":
        text = xmlrpc.client.dumps((ast.literal_eval(argv[2]),), methodresponse=True, allow_none=True)
    elif mode == "fault":
        text = xmlrpc.client.dumps(xmlrpc.client.Fault(int(argv[2]), argv[3]), methodresponse=True)
    else:
        raise SystemExit("unknown mode " + mode)
    sys.stdout.buffer.write(text.encode("utf-8"))


main(sys.argv)
