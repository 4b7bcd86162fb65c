-- The login database: the companies and the account database each one works in.
-- {{ACCOUNT_DB}} and {{FB_PASSWORD}} are filled in by the test that creates the database.

create table USERS (
    PK_ID bigint not null primary key,
    RAGIONE_SOCIALE varchar(200),
    MAIL varchar(200),
    WEB_ALIAS varchar(100),
    ATTIVO char(1),
    USER_HOME varchar(300),
    ABBONAMENTO_CENSITO char(1),
    ACCOUNT_DI_TEST char(1),
    DATA_CREAZIONE timestamp,
    ESHOP_ENABLED char(1),
    FE_ENABLED char(1)
);

create table DB_INFO (
    PK_ID bigint not null primary key,
    FK_USERS bigint not null references USERS (PK_ID),
    ALIAS varchar(100) not null,
    DB_VERSION integer,
    connection_url varchar(500),
    AGGIORNAMENTO_AUTOMATICO char(1),
    enabled char(1),
    fb_user varchar(63),
    FB_PW varchar(100)
);

insert into USERS values (1, 'Acme S.r.l.', 'info@acme.example', 'acme', 'S', '/home/acme', 'S', 'N',
    '2020-01-15 10:30:00', 'S', 'S');
insert into USERS values (2, 'Beta S.p.A.', 'office@beta.example', 'beta', 'N', '/home/beta', 'N', 'S',
    '2021-06-01 08:00:00', 'N', 'N');
insert into USERS values (3, 'Gamma & Figli', 'gamma@example.org', 'gamma', 'S', '/home/gamma', 'S', 'N',
    '2022-11-30 23:59:59', 'N', 'N');

-- ACME names no user of its own, so the login user reaches its database.
insert into DB_INFO values (10, 1, 'ACME', 7, 'jdbc:firebirdsql:localhost/3050:{{ACCOUNT_DB}}', 'S', 'S', '', '');
insert into DB_INFO values (20, 2, 'Beta', 3, 'jdbc:firebirdsql:127.0.0.1/3050:{{ACCOUNT_DB}}', 'N', 'S', 'SYSDBA',
    '{{FB_PASSWORD}}');
insert into DB_INFO values (30, 3, 'GAMMA', 5, 'jdbc:firebirdsql:127.0.0.1:{{ACCOUNT_DB}}', 'S', 'N', null, null);
