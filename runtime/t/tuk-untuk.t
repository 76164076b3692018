# Opening archives with TUK::untuk: by name, from a string, from a handle and
# by address; what opening one does to the private directory and the
# library search paths.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Config;
use Archive::Zip qw(:CONSTANTS);
use TukTest qw(scratch_dir slurp spit serve_http);
use ZipFixture qw(write_zip zip_bytes run_perl);

my ($scratch, $priv);
BEGIN {
    $scratch = scratch_dir();
    $priv = "$scratch/priv";
    mkdir $priv or die "mkdir $priv: $!";
    $ENV{TUK_TEMP} = $priv;
    delete @ENV{qw(TUK_CLEAN TUK_PROGNAME TUK_CACHE)};
}
use lib ZipFixture::runtime_dir();
use TUK;

my $module = "package Foo::Bar; sub where { __PACKAGE__ } 1;\n";

sub served_text {
    my ($fh) = @_;
    local $/;
    return scalar <$fh>;
}

subtest 'archive names' => sub {
    write_zip("$scratch/named.tuk", 'lib/Foo/Bar.pm' => $module);
    write_zip("$scratch/other.zip", 'lib/Foo/Bar.pm' => $module);
    spit("$scratch/broken.tuk", "not a zip at all\n");

    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my @cases = (
        # name, allow other extensions, opened?
        ["$scratch/named.tuk", 0, 1],
        ["$scratch/named",     0, 1],      # ".tuk" is appended
        ["$scratch/NAMED",     0, 0],      # file names are exact
        ["$scratch/other.zip", 0, 0],      # would need other.zip.tuk
        ["$scratch/other.zip", 1, 1],
        ["$scratch/missing",   1, 0],
        ["$scratch/broken.tuk", 1, 0],
        [$scratch,             1, 0],      # a directory: tried as "$scratch.tuk"
    );
    for my $case (@cases) {
        my ($name, $allow, $opened) = @$case;
        my @got = TUK::untuk($name, undef, undef, $allow);
        is_deeply \@got, $opened ? [$name] : [], "$name (other extensions: $allow)";
        is !!$TUK::LibCache{$name}, !!$opened, 'in LibCache under the name as passed';
    }
    is_deeply \@warnings, [], 'failed reads are silent';

    my $zip = $TUK::LibCache{"$scratch/named"};
    TUK::untuk("$scratch/named");
    is $TUK::LastAccessedTUK, $zip, 'a cached archive becomes the last accessed one';
    is scalar(grep { $_ == $zip } @TUK::LibCache), 1, 'opened once';
    is TUK::tuk_handle("$scratch/named"), $zip, 'tuk_handle';
    is TUK::tuk_handle('TUK', "$scratch/named"), $zip, 'tuk_handle as a method';
};

subtest 'serving a member' => sub {
    my $name = "$scratch/named.tuk";
    my $zip = $TUK::LibCache{$name};
    my ($member) = grep { $_->fileName eq 'lib/Foo/Bar.pm' } $zip->members;

    is TUK::untuk($name, 'Foo/Bar.pm', 1), $member, 'member only: the member itself';
    my $fh = TUK::untuk($name, 'Foo/Bar.pm');
    my $path = "$priv/" . $member->crc32String . '.pm';
    is $TUK::LastTempFile, $path, 'written under the CRC and ".pm"';
    is served_text($fh), $module, 'the handle reads the member';
    is slurp($path), $module, 'the file holds the member';
    is_deeply [TUK::untuk($name, 'Foo/Missing.pm')], [], 'a missing file: nothing';
    is_deeply [TUK::untuk(undef, 'Foo/Bar.pm')], [], 'no archive: nothing';
    {
        local $TUK::__untuk = 1;
        is_deeply [TUK::untuk($name, 'Foo/Bar.pm')], [], 'nothing while another call is in progress';
    }

    # Loaded with require, never imported: the private directory is
    # settled when the first file is written.
    my $other = "$scratch/priv-required";
    mkdir $other or die "mkdir $other: $!";
    my $r = run_perl(temp => $other, code => sprintf(<<'EOF', $name));
require TUK;
TUK::untuk('%s', 'Foo/Bar.pm');
print "$TUK::LastTempFile\n";
EOF
    is $r->{out}, "$other/" . $member->crc32String . ".pm\n", 'without import: written into TUK_TEMP'
        or diag $r->{err};
};

subtest 'member-name candidates, first existing wins' => sub {
    my @candidates = ('lib/X/C.pm', 'arch/X/C.pm', "$Config{archname}/X/C.pm",
                      "$Config{version}/X/C.pm", "$Config{version}/$Config{archname}/X/C.pm", 'X/C.pm');
    # Each archive is a fresh string: one freed before must not be found
    # again at the same address.
    for my $i (0 .. $#candidates) {
        my @present = @candidates[$i .. $#candidates];
        my $bytes = zip_bytes(map { $_ => "# $_\n" } reverse @present);
        my $member = TUK::untuk(\$bytes, 'X/C.pm', 1);
        is $member && $member->fileName, $candidates[$i], "from @present";
    }
    my $bytes = zip_bytes('LIB/X/C.pm' => "1;\n", 'lib/x/c.pm' => "1;\n");
    is_deeply [TUK::untuk(\$bytes, 'X/C.pm', 1)], [], 'names are compared exactly';
};

subtest 'a member whose data is damaged is neither extracted nor served' => sub {
    my $text = "package Bad; our \$TEXT = '" . ('x' x 300) . "'; 1;\n";
    for my $method ([stored => COMPRESSION_STORED], [deflated => COMPRESSION_DEFLATED]) {
        my ($how, $code) = @$method;
        # One byte in the middle of the data of the zip's only member (a
        # file has no data descriptors: the local header holds the size).
        my $bytes = slurp(write_zip("$scratch/bad-$how.zip", 'lib/Bad.pm' => [$text, 0644, $code]));
        my $data = 30 + unpack('v', substr($bytes, 26, 2)) + unpack('v', substr($bytes, 28, 2));
        substr($bytes, $data + int(unpack('V', substr($bytes, 18, 4)) / 2), 1) ^= "\x01";
        my $member = TUK::untuk(\$bytes, 'Bad.pm', 1);
        my %before = map { $_ => 1 } glob "$priv/*";
        ok !eval { TUK::Heavy::_dl_extract($member, "bad-$how.so"); 1 }, "$how: not extracted";
        like $@, qr{\ACan't extract archive member lib/Bad\.pm to }, "$how: the extraction says so";
        ok !eval { TUK::untuk(\$bytes, 'Bad.pm'); 1 }, "$how: not served";
        like $@, qr{\ACan't extract lib/Bad\.pm: }, "$how: serving says so";
        is_deeply [ grep { !$before{$_} } glob "$priv/*" ], [], "$how: no file written";
    }
};

subtest 'a zip in a string and an open handle' => sub {
    my $bytes = zip_bytes('lib/S.pm' => "package S; 1;\n");
    my $ref = \$bytes;
    is_deeply [TUK::untuk($ref)], [$ref], 'a string reference is opened';
    ok $TUK::LibCache{$ref}, 'in LibCache under the reference';
    ok scalar(grep { m{/\w{10}\z} } glob "$priv/*"), 'read from a uniquely named file in the private directory';

    write_zip("$scratch/handle.zip", 'lib/H.pm' => "package H; 1;\n");
    open my $fh, '<:raw', "$scratch/handle.zip" or die $!;
    is_deeply [TUK::untuk($fh, undef, undef, 0)], [], 'a handle needs other extensions allowed';
    is_deeply [TUK::untuk($fh, undef, undef, 1)], [$fh], 'then it is read directly';
    ok TUK::untuk($fh, 'H.pm', 1), 'and serves its members';

    pipe my $reader, my $writer or die $!;
    is_deeply [TUK::untuk($reader, undef, undef, 1)], [], 'a handle on something other than a plain file: nothing';
};

subtest 'member lookup helpers' => sub {
    my $first  = zip_bytes('data/a.txt' => 'first a', 'data/b.txt' => 'first b', 'lib/X.pm' => '1;');
    my $second = zip_bytes('data/a.txt' => 'second a', 'data/c.txt' => 'second c');
    ok TUK::untuk(\$first) && TUK::untuk(\$second), 'two archives opened';
    my $zip = $TUK::LibCache{\$first};

    is TUK::read_file('data/a.txt'), 'first a', 'read_file: the first archive in LibCache that has it';
    is TUK::read_file('TUK', 'data/c.txt'), 'second c', 'its last argument counts';
    is_deeply [TUK::read_file('data/A.txt')], [], 'exact names only';

    is TUK::_first_member($zip, 'none', 'data/b.txt', 'data/a.txt')->fileName, 'data/b.txt', '_first_member';
    is_deeply [TUK::_first_member($zip, 'none')], [], 'nothing when none exists';
    is_deeply [map { $_->fileName } TUK::_cached_members_matching($zip, qr{\Adata/})],
        ['data/a.txt', 'data/b.txt'], '_cached_members_matching: all, in archive order';
    like TUK::_first_member_matching($zip, qr{\.pm\z})->fileName, qr{\Alib/X\.pm\z}, '_first_member_matching';
    is_deeply [TUK::_first_member_matching($zip, qr{\.none\z})], [], 'or nothing';
    ok $TUK::FileCache{$zip}{'lib/X.pm'}, 'lookups go through the member map';
    eval { TUK::_make_file_cache(undef) };
    like $@, qr/\A_make_file_cache needs an Archive::Zip object as argument\./, 'a map needs an archive';
};

subtest 'shared libraries and library paths of a new archive' => sub {
    my $arch = $Config{archname};
    write_zip("$scratch/shlib.tuk",
        "shlib/$arch/libone.so.1"  => 'one',
        "shlib/$arch/libtwo.so"    => 'two',
        "shlib/$arch/kept.so"      => 'new',
        "shlib/$arch/notes.txt"    => 'no library',
        "shlib/$arch/libsoft.sox"  => 'no library',
        'shlib/libplain.so'        => 'no architecture',
        "lib/$arch/libwrong.so"    => 'not shlib');
    spit("$priv/kept.so", 'old');

    local $ENV{LD_LIBRARY_PATH} = "/opt/a:$priv";
    local $ENV{PATH} = '/usr/bin:/bin';
    local $ENV{LIBRARY_PATH} = '';
    local $ENV{LIB_PATH};
    delete $ENV{LIB_PATH};
    local $ENV{DYLD_LIBRARY_PATH} = '/opt/d';

    ok TUK::untuk("$scratch/shlib.tuk"), 'opened';
    is slurp("$priv/libone.so.1"), 'one', 'versioned library extracted under its own name';
    is slurp("$priv/libtwo.so"), 'two', 'plain library extracted';
    is slurp("$priv/kept.so"), 'old', 'an existing file is left';
    ok !-e "$priv/$_", "$_ not extracted" for qw(notes.txt libsoft.sox libplain.so libwrong.so);
    ok !glob("$priv/*.so.$$"), 'no temporary files left';

    is $ENV{LD_LIBRARY_PATH}, "/opt/a:$priv", 'an entry already there is not added again';
    is $ENV{PATH}, "/usr/bin:/bin:$priv", 'appended to PATH';
    is $ENV{LIBRARY_PATH}, $priv, 'an empty variable is set';
    is $ENV{LIB_PATH}, $priv, 'an unset variable is set';
    is $ENV{DYLD_LIBRARY_PATH}, "/opt/d:$priv", 'appended';

    $ENV{PATH} = '/usr/bin';
    TUK::untuk("$scratch/shlib.tuk");
    is $ENV{PATH}, '/usr/bin', 'an archive already open changes nothing';

    write_zip("$scratch/noshlib.tuk", "shlib/$arch/libthree.so" => 'three');
    TUK->import({ file => "$scratch/noshlib.tuk", no_shlib_unpack => 1 });
    ok $TUK::LibCache{"$scratch/noshlib.tuk"}, 'opened through an option hash';
    ok !-e "$priv/libthree.so", 'no_shlib_unpack keeps its libraries in the archive';
};

subtest 'archives given by address' => sub {
    my $bytes = zip_bytes('lib/Url/Mod.pm' => "package Url::Mod; 1;\n");
    my $log = "$scratch/requests.log";
    # Serves the archive for /lib.tuk and /get?..., and logs the requests.
    my ($port, $pid) = serve_http(sub { $_[0] =~ m{\A/lib\.tuk|\A/get\?} ? $bytes : undef }, log => $log);
    my $cache = "$scratch/downloads";
    local $ENV{TUK_CACHE} = $cache;

    my $url = "http://127.0.0.1:$port/lib.tuk";
    my $code = sprintf(<<'EOF', $url);
require TUK;
unshift @INC, sub { die "LWP is not installed\n" if $_[1] eq 'LWP/Simple.pm'; return };
my @got = TUK::untuk('%s', 'Url/Mod.pm');
print scalar(@got), "\n";
EOF
    my $r = run_perl(code => $code, temp => $priv);
    is $r->{out}, "0\n", 'without LWP an address yields nothing' or diag $r->{err};
    ok !-e $log, 'and nothing was fetched';

    SKIP: {
        skip 'LWP::Simple is not installed', 6 unless eval { require LWP::Simple; 1 };
        { no warnings 'once'; $LWP::Simple::ua->timeout(10) }

        my $fh = TUK::untuk($url, 'Url/Mod.pm');
        ok $fh, 'served from an address' and is served_text($fh), "package Url::Mod; 1;\n", 'the member';
        (my $local = $url) =~ s/([^A-Za-z0-9_.])/sprintf('%%%02X', ord $1)/ge;
        is $local, "http%3A%2F%2F127.0.0.1%3A$port%2Flib.tuk", 'local name spelled out';
        ok -f "$cache/$local", 'mirrored into TUK_CACHE under that name';
        ok $TUK::LibCache{$url}, 'in LibCache under the address as given';

        my $query = "http://127.0.0.1:$port/get?name=lib&";
        ok TUK::untuk($query, 'Url/Mod.pm'), 'an address with a query';
        like slurp($log), qr{^GET /get\?name=lib&pm=Url/Mod\.pm }m, 'gets "pm=" and the file appended';
    }

    {
        local $ENV{TUK_CACHE} = "$scratch/never";
        is_deeply [TUK::untuk('http://192.0.2.1/lib.tuk', 'Url/Mod.pm')], [],
            'code in the clear from another machine is refused';
        ok !-e "$scratch/never", 'before anything is downloaded';
    }

    SKIP: {
        skip 'LWP::Simple is not installed', 3 unless eval { require LWP::Simple; 1 };
        # TUK_CACHE cannot be made (its parent is a file): the fixed
        # directory "tuk" in the system's temporary directory is used, but
        # only when it is private to this user.
        spit("$scratch/afile", '');
        mkdir "$scratch/base";
        my $fetch = sprintf(q{require TUK; print scalar(my @got = TUK::untuk('%s', 'Url/Mod.pm')), "\n"}, $url);
        my %env = (TUK_CACHE => "$scratch/afile/sub", TMPDIR => "$scratch/base");
        my $r = run_perl(code => $fetch, temp => $priv, env => \%env);
        is $r->{out}, "1\n", 'downloaded into the fallback directory' or diag $r->{err};
        is((stat "$scratch/base/tuk")[2] & 0777, 0700, 'made private');
        chmod 0777, "$scratch/base/tuk";
        unlink glob "$scratch/base/tuk/*";
        $r = run_perl(code => $fetch, temp => $priv, env => \%env);
        is $r->{out}, "0\n", 'one that others may write is not used';
    }

    kill 'TERM', $pid;
    waitpid $pid, 0;
};

done_testing;
