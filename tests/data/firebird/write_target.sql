-- Tables whose changes must land exactly where they belong: a quoted name with a blank beside a
-- plain table named by its first word, quoted mixed-case names, reserved words as column names,
-- a trigger that replaces a zero key, and tables joined with and without their keys.

create table SALES (ID integer not null primary key, NOTE varchar(40));
create table "Sales Data" (ID integer not null, NOTE varchar(40));
insert into SALES values (1, 'sales uno');
insert into SALES values (2, 'sales due');
insert into SALES values (3, 'sales tre');
insert into "Sales Data" values (1, 'data uno');
insert into "Sales Data" values (2, 'data due');
insert into "Sales Data" values (3, 'data tre');

create table "Order Lines" ("Line Id" integer not null primary key, "Item" varchar(20), QTY integer);
insert into "Order Lines" values (1, 'pane', 2);
insert into "Order Lines" values (2, 'latte', 1);

create table MIXEDCASE (ID integer not null primary key, "USER" varchar(20));
insert into MIXEDCASE values (1, 'plain uno');
insert into MIXEDCASE values (2, 'plain due');
create table "MixedCase" (ID integer not null primary key, "DATE" date, "USER" varchar(20), "ORDER" integer,
    "VALUE" numeric(9, 2), "POSITION" integer, "TYPE" varchar(10), "Say ""hi""" varchar(10));
insert into "MixedCase" values (1, '2024-01-31', 'mixed uno', 1, 1.5, 1, 'a', 'ciao');
insert into "MixedCase" values (2, '2024-02-29', 'mixed due', 2, 2.5, 2, 'b', 'salve');

create sequence GEN_TRIG;
alter sequence GEN_TRIG restart with 1000;
create table T_TRIG (ID integer not null primary key, NAME varchar(20));
set term ^;
create trigger T_TRIG_BI for T_TRIG before insert as
begin
    if (new.ID is null or new.ID = 0) then
        new.ID = next value for GEN_TRIG;
end^
set term ;^
insert into T_TRIG values (1, 'uno');
insert into T_TRIG values (2, 'due');
create table T_TEXTS (ID integer not null primary key, NOTE varchar(20));
insert into T_TEXTS values (1, 'nota uno');
insert into T_TEXTS values (2, 'nota due');

create table CODES_A (CODE integer, NAME varchar(20));
create table CODES_B (CODE integer, NOTE varchar(20));
insert into CODES_A values (1, 'a uno');
insert into CODES_A values (2, 'a due');
insert into CODES_B values (1, 'b uno');
insert into CODES_B values (2, 'b due');
