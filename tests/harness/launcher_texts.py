"""What the launcher shows, as its tests look for it: the texts of the message block in use
(Traditional Chinese, ids 300..319), the error box's caption and the dialog's control ids."""

TITLE = "Varnobee\u66f4\u65b0"
UPDATE_FAILED = "\u76ee\u524d\u7121\u6cd5\u66f4\u65b0\u66f4\u65b0\u61c9\u7528\u7a0b\u5f0f\uff0c\u8acb\u7a0d\u5f8c\u518d\u8a66"
NEW_LAUNCHER = "\u76ee\u524d\u6709\u65b0\u7248\u672c\u91cb\u51fa\uff0c\u66f4\u65b0\u7a0b\u5e8f\u5c07\u91cd\u65b0\u958b\u59cb"
DOWNLOAD_ERROR = "\u4e0b\u8f09\u932f\u8aa4\u78bc %i"
INVALID_SOCKET = "\u9023\u7dda\u7570\u5e38"
SERVER_UNAVAILABLE = "\u66f4\u65b0\u4f3a\u670d\u5668\u7121\u6cd5\u9023\u63a5\uff0c\u8acb\u7a0d\u5f8c\u518d\u8a66"
CONNECTION_ERROR = "\u9023\u7dda\u932f\u8aa4"
INVALID_RESPONSE = "\u7121\u6548\u7684\u56de\u61c9"
TIMEOUT = "\u8981\u6c42\u903e\u6642"
INSTALL_ERROR = "\u5b89\u88dd\u932f\u8aa4\uff0c\u8acb\u91cd\u65b0\u5b89\u88dd\u904a\u6232"
STARTING = "\u958b\u59cb"
END = "\u7d50\u675f"
PLAY = "\u958b\u59cb\u904a\u6232"
DOWNLOADING = "\u4e0b\u8f09\u4e2d"
CHECKING = "\u6b63\u5728\u6aa2\u67e5\u5df2\u5b89\u88dd\u7684\u6a94\u6848..."
PROXY_REFUSED = ("\u7121\u6cd5\u900f\u904e\u4ee3\u7406\u4f3a\u670d\u5668 %s \u9023\u7dda\uff0c\u76ee\u524d\u4e0d\u652f\u63f4"
                 "\u9700\u8981\u5e33\u865f\u5bc6\u78bc\u7684\u4ee3\u7406\u4f3a\u670d\u5668")
UNTRUSTED = "\u8207\u66f4\u65b0\u4f3a\u670d\u5668\u7684\u9023\u7dda\u4e0d\u53d7\u4fe1\u4efb"
# A format: "%s" is the file system's name; the window puts a space and the file after it.
VOLUME_TOO_SMALL = ("\u904a\u6232\u6240\u5728\u78c1\u789f\u7684\u6a94\u6848\u7cfb\u7d71\uff08%s\uff09"
                    "\u7121\u6cd5\u5b58\u653e 4 GB \u4ee5\u4e0a\u7684\u6a94\u6848\uff0c\u8acb\u5c07"
                    "\u904a\u6232\u79fb\u5230 NTFS \u6216 exFAT \u78c1\u789f\u5f8c\u518d\u66f4\u65b0"
                    "\u3002\u6a94\u6848\uff1a")

# Fixed, not from the catalogue.
ERROR_CAPTION = "Error"

IDOK = 1
IDC_STATUS = 1001
IDC_PROGRESS = 1003
