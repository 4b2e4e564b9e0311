-- Additional positions of an order, and one version row per order for the concurrency check.
CREATE TABLE App7316Position (
  PosRecordId     INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  PosCompanyId    INT NOT NULL,
  PosOrderId      INT NOT NULL,
  PosKey          NVARCHAR(50) NOT NULL,
  PosKeyKind      NVARCHAR(20) NOT NULL DEFAULT N'',
  PosTypeId       INT NOT NULL DEFAULT 0,
  PosPartNumber   NVARCHAR(50) NOT NULL DEFAULT N'',
  PosUnitPrice    FLOAT NOT NULL DEFAULT 0,
  PosQuantity     FLOAT NOT NULL DEFAULT 0,
  PosUnit         NVARCHAR(20) NOT NULL DEFAULT N'',
  PosProductClass INT NOT NULL DEFAULT 0,
  PosDescription  NVARCHAR(500) NOT NULL DEFAULT N''
)
;
CREATE INDEX App7316Position_Order ON App7316Position (PosCompanyId, PosOrderId, PosRecordId)
;
CREATE TABLE App7316PositionVersion (
  PvCompanyId INT NOT NULL,
  PvOrderId   INT NOT NULL,
  PvVersion   BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (PvCompanyId, PvOrderId)
)
;
