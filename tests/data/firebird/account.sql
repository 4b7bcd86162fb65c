-- An account database: a table with a column of every type the program reads, a detail
-- table, a table keyed on two columns, a table without a key, a generator, field definitions
-- for a window's dataset, a stored query and the settings procedures.

create sequence GEN_KEYED_ID;
alter sequence GEN_KEYED_ID restart with 100;

create table KEYED (
    ID integer not null,
    F_SMALLINT smallint,
    F_INTEGER integer,
    F_BIGINT bigint,
    F_NUMERIC numeric(15, 2),
    F_DECIMAL decimal(18, 4),
    F_FLOAT float,
    F_DOUBLE double precision,
    F_CHAR char(10),
    F_VARCHAR varchar(100),
    F_DATE date,
    F_TIME time,
    F_TIMESTAMP timestamp,
    F_BOOLEAN boolean,
    F_MEMO blob sub_type text,
    F_BLOB blob sub_type binary,
    QTY integer default 0,
    constraint PK_KEYED primary key (ID),
    constraint CHK_KEYED_QTY check (QTY >= 0)
);

create table DETAIL (
    ID integer not null primary key,
    KEYED_ID integer not null references KEYED (ID) on delete cascade,
    DESCRIZIONE varchar(50)
);

create table COMPOSITE (
    CODE varchar(10) not null,
    LINE_NO integer not null,
    VALUE_TEXT varchar(40),
    constraint PK_COMPOSITE primary key (CODE, LINE_NO)
);

create table KEYLESS (
    NAME varchar(40),
    AMOUNT numeric(10, 2)
);

insert into KEYED (ID, F_SMALLINT, F_INTEGER, F_BIGINT, F_NUMERIC, F_DECIMAL, F_FLOAT, F_DOUBLE, F_CHAR, F_VARCHAR,
    F_DATE, F_TIME, F_TIMESTAMP, F_BOOLEAN, F_MEMO, F_BLOB, QTY)
values (1, 1, 10, 100, 1.25, 2.5, 0.5, 0.25, 'uno', 'primo', '2024-01-31', '08:30:00', '2024-01-31 08:30:00', true,
    'nota uno', x'00FF10', 5);
insert into KEYED (ID, F_VARCHAR, QTY) values (2, 'secondo', 0);
insert into KEYED (ID, F_VARCHAR, QTY) values (3, 'terzo', 7);

insert into DETAIL values (1, 1, 'riga uno');
insert into DETAIL values (2, 1, 'riga due');
insert into DETAIL values (3, 2, 'riga tre');

insert into COMPOSITE values ('A', 1, 'a uno');
insert into COMPOSITE values ('A', 2, 'a due');
insert into COMPOSITE values ('B', 1, 'b uno');

insert into KEYLESS values ('alfa', 1.50);
insert into KEYLESS values ('alfa', 1.50);
insert into KEYLESS values ('beta', 2.00);

-- Field definitions: one row per field of a dataset of a window.
create table Custom_Field (
    TAGCLASSFORM integer not null,
    CLASSFORMNAME varchar(100) not null,
    DATA_SET_NAME varchar(100) not null,
    FIELD_NAME varchar(100) not null,
    field_index integer,
    IS_LKFIELD char(1),
    DATA_TYPE integer,
    FIELD_SIZE integer,
    DISPLAY_WIDTH integer,
    DISPLAY_FORMAT varchar(50),
    DISPLAY_LABEL varchar(100),
    FIELD_ACTION integer,
    VISIBLE char(1),
    READ_ONLY char(1),
    NOT_NULL char(1),
    DEFAULT_VALUE varchar(200),
    LK_DSET varchar(100),
    LKQUERY varchar(2000),
    cache_able char(1),
    Lk_KEYFIELD varchar(100),
    LK_LINKFIELD varchar(100),
    LK_RESULTFIELD varchar(100),
    SOURCE_FIELDS varchar(200),
    DEST_FIELDS varchar(200),
    constraint PK_CUSTOM_FIELD primary key (TAGCLASSFORM, CLASSFORMNAME, DATA_SET_NAME, FIELD_NAME)
);

insert into Custom_Field (TAGCLASSFORM, CLASSFORMNAME, DATA_SET_NAME, FIELD_NAME, field_index, IS_LKFIELD, DATA_TYPE,
    FIELD_SIZE, DISPLAY_WIDTH, DISPLAY_FORMAT, DISPLAY_LABEL, FIELD_ACTION, VISIBLE, READ_ONLY, NOT_NULL, DEFAULT_VALUE)
values (0, 'TfrmKeyed', 'cdsKeyed', 'ID', 1, 'N', 3, 0, 8, '', 'Codice', 0, 'S', 'N', 'S', '#GEN_KEYED_ID');
insert into Custom_Field (TAGCLASSFORM, CLASSFORMNAME, DATA_SET_NAME, FIELD_NAME, field_index, IS_LKFIELD, DATA_TYPE,
    FIELD_SIZE, DISPLAY_WIDTH, DISPLAY_FORMAT, DISPLAY_LABEL, FIELD_ACTION, VISIBLE, READ_ONLY, NOT_NULL, DEFAULT_VALUE)
values (0, 'TfrmKeyed', 'cdsKeyed', 'F_VARCHAR', 2, 'N', 1, 100, 30, '', 'Descrizione', 0, 'S', 'N', 'N', 'nuovo');
insert into Custom_Field (TAGCLASSFORM, CLASSFORMNAME, DATA_SET_NAME, FIELD_NAME, field_index, IS_LKFIELD, DATA_TYPE,
    FIELD_SIZE, DISPLAY_WIDTH, DISPLAY_FORMAT, DISPLAY_LABEL, FIELD_ACTION, VISIBLE, READ_ONLY, NOT_NULL, DEFAULT_VALUE)
values (0, 'TfrmKeyed', 'cdsKeyed', 'F_NUMERIC', 3, 'N', 8, 0, 12, '#,##0.00', 'Importo', 0, 'S', 'N', 'N', null);
insert into Custom_Field (TAGCLASSFORM, CLASSFORMNAME, DATA_SET_NAME, FIELD_NAME, field_index, IS_LKFIELD, DATA_TYPE,
    FIELD_SIZE, DISPLAY_WIDTH, DISPLAY_FORMAT, DISPLAY_LABEL, FIELD_ACTION, VISIBLE, READ_ONLY, NOT_NULL, DEFAULT_VALUE)
values (0, 'TfrmKeyed', 'cdsKeyed', 'QTY', 4, 'N', 3, 0, 6, '', 'Quantita', 0, 'S', 'N', 'N', '1');
insert into Custom_Field (TAGCLASSFORM, CLASSFORMNAME, DATA_SET_NAME, FIELD_NAME, field_index, IS_LKFIELD, DATA_TYPE,
    FIELD_SIZE, DISPLAY_WIDTH, DISPLAY_FORMAT, DISPLAY_LABEL, FIELD_ACTION, VISIBLE, READ_ONLY, NOT_NULL, DEFAULT_VALUE,
    LK_DSET, LKQUERY, cache_able, Lk_KEYFIELD, LK_LINKFIELD, LK_RESULTFIELD, SOURCE_FIELDS, DEST_FIELDS)
values (0, 'TfrmKeyed', 'cdsKeyed', 'PRIMA_RIGA', 5, 'S', 1, 50, 20, '', 'Prima riga', 0, 'S', 'S', 'N', null,
    '', 'select KEYED_ID, min(DESCRIZIONE) as DESCRIZIONE from DETAIL group by KEYED_ID', 'S', 'ID', 'KEYED_ID',
    'DESCRIZIONE', '', '');

-- Stored queries of custom reports, found by name.
create table CUSTOM_FR_DYN_DATASET (
    PK_ID integer not null primary key,
    FK_CUSTOM_REPORT bigint,
    NOME varchar(100),
    QUERY blob sub_type text
);

insert into CUSTOM_FR_DYN_DATASET values (1, 7, 'Elenco_Keyed', 'select ID, F_VARCHAR from KEYED where QTY >= :MIN_QTY order by ID');

-- Settings of the account, read and written only through the two procedures.
create table IMPOSTAZIONI (
    COSTANTE varchar(100) not null primary key,
    VALORE varchar(1000)
);

insert into IMPOSTAZIONI values ('NUMERO_COPIE', '3');
insert into IMPOSTAZIONI values ('SCONTO', '12.5');
insert into IMPOSTAZIONI values ('VUOTA_NUMERICA', null);

set term ^ ;

-- A missing setting gives the default; a numeric one whose value is empty or null gives null.
create procedure GET_IMPOSTAZIONE (COSTANTE varchar(100), DEFAULT_VALUE varchar(1000), TIPO varchar(10))
returns (RESULT varchar(1000))
as
declare variable FOUND integer;
begin
    FOUND = 0;
    RESULT = null;
    for select VALORE from IMPOSTAZIONI where IMPOSTAZIONI.COSTANTE = :COSTANTE into :RESULT do
        FOUND = 1;
    if (FOUND = 0) then
        RESULT = DEFAULT_VALUE;
    if (TIPO = 'NUMERIC' and trim(coalesce(RESULT, '')) = '') then
        RESULT = null;
    suspend;
end^

create procedure SET_IMPOSTAZIONE (COSTANTE varchar(100), VALORE varchar(1000), TIPO varchar(10))
as
begin
    update or insert into IMPOSTAZIONI (COSTANTE, VALORE) values (:COSTANTE, :VALORE) matching (COSTANTE);
end^

set term ; ^
