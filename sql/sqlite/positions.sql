-- Additional positions of an order, and one version row per order for the concurrency check.
CREATE TABLE App7316Position (
  PosRecordId     INTEGER PRIMARY KEY AUTOINCREMENT,
  PosCompanyId    INTEGER NOT NULL,
  PosOrderId      INTEGER NOT NULL,
  PosKey          VARCHAR(50) NOT NULL,
  PosKeyKind      VARCHAR(20) NOT NULL DEFAULT '',
  PosTypeId       INTEGER NOT NULL DEFAULT 0,
  PosPartNumber   VARCHAR(50) NOT NULL DEFAULT '',
  PosUnitPrice    DOUBLE PRECISION NOT NULL DEFAULT 0,
  PosQuantity     DOUBLE PRECISION NOT NULL DEFAULT 0,
  PosUnit         VARCHAR(20) NOT NULL DEFAULT '',
  PosProductClass INTEGER NOT NULL DEFAULT 0,
  PosDescription  VARCHAR(500) NOT NULL DEFAULT ''
)
;
CREATE INDEX App7316Position_Order ON App7316Position (PosCompanyId, PosOrderId, PosRecordId)
;
CREATE TABLE App7316PositionVersion (
  PvCompanyId INTEGER NOT NULL,
  PvOrderId   INTEGER NOT NULL,
  PvVersion   BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (PvCompanyId, PvOrderId)
)
;
